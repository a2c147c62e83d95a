// gen_capture: writes a generated capture log (and, on request, the kels.cfg
// lines it is meant for) and prints what an import into an empty store
// stores from it.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console_io.h"
#include "platform/file.h"
#include "tools/capture_gen.h"

namespace {

constexpr std::string_view kUsage =
    "usage: gen_capture [options] OUTPUT\n"
    "  --messages N   distinct messages (default 200)\n"
    "  --boards N     note boards (default: one per 10000 messages)\n"
    "  --seed N       random seed (default 1)\n"
    "  --mail P       percent of messages that are mail (default 5)\n"
    "  --office P     percent that are announcement and news items (default 2)\n"
    "  --repeat P     percent of screens shown again (default 5)\n"
    "  --japanese P   percent written in Japanese (default 50)\n"
    "  --long P       percent with a line over 255 bytes (default 2)\n"
    "  --paging P     percent with a paging prompt inside (default 10)\n"
    "  --lines N      average body lines (default 6)\n"
    "  --start-day N  first day of the capture, from 1 January 1992 (default 0)\n"
    "  --per-visit N  most new messages read in one visit to a board (default 8)\n"
    "  --from-mail    mail in the \"From \" form instead of mail lists\n"
    "  --user ID      the registered user the mail is for (default pcs00001)\n"
    "  --config FILE  also write the kels.cfg lines the capture needs\n";

// A short write counts as failure just as a failed open does, since the byte count returned must
// equal the full size. When the open fails, && keeps the write from being tried.
bool writeFile(const std::string& path, std::string_view bytes) {
  kels::File f;
  return f.open(path, kels::OpenMode::WriteTruncate) && f.write(bytes) == static_cast<int64_t>(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  kels::initHost();
  kels::CaptureOptions o;
  std::string output, config;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Moves i on to the option's argument, so the loop does not read that word again as an option.
    // At the end of argv it returns nullptr and leaves i where it was.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // Generic over the field, so one lambda serves options of different number types; the cast
    // narrows strtoll's result to the field's own type. A missing argument leaves the default in
    // place and returns false. Text with no leading digits reads as 0, and "12x" reads as 12.
    auto number = [&](auto& field) {
      const char* v = value();
      if (!v) return false;
      field = static_cast<std::remove_reference_t<decltype(field)>>(std::strtoll(v, nullptr, 10));
      return true;
    };
    bool ok = true;
    // For --user and --config, value() must run first: it steps i, and only then is argv[i] the
    // argument. The comma expression turns the assignment into true. The first word without a
    // leading "--" becomes the output path; a second such word, or an unknown option, clears ok.
    if (a == "--messages") ok = number(o.messages);
    else if (a == "--boards") ok = number(o.boards);
    else if (a == "--seed") ok = number(o.seed);
    else if (a == "--mail") ok = number(o.mailPercent);
    else if (a == "--office") ok = number(o.officePercent);
    else if (a == "--repeat") ok = number(o.repeatPercent);
    else if (a == "--japanese") ok = number(o.japanesePercent);
    else if (a == "--long") ok = number(o.longLinePercent);
    else if (a == "--paging") ok = number(o.pagingPercent);
    else if (a == "--lines") ok = number(o.bodyLines);
    else if (a == "--start-day") ok = number(o.startDay);
    else if (a == "--per-visit") ok = number(o.perVisit);
    else if (a == "--from-mail") o.fromLineMail = true;
    else if (a == "--user") ok = (value() != nullptr) && (o.mailUser = argv[i], true);
    else if (a == "--config") ok = (value() != nullptr) && (config = argv[i], true);
    else if (!a.starts_with("--") && output.empty()) output = a;
    else ok = false;
    // Exit status 2 stands for a wrong command line, 1 for a file that could not be written.
    if (!ok) {
      kels::consoleWrite(kUsage);
      return 2;
    }
  }
  if (output.empty()) {
    kels::consoleWrite(kUsage);
    return 2;
  }
  // Opened before anything is generated, so an unwritable path ends the run at once.
  kels::File out;
  if (!out.open(output, kels::OpenMode::WriteTruncate)) {
    kels::consolePrintf("gen_capture: cannot write %s\n", output.c_str());
    return 1;
  }
  // Stays set after the first short write: || then skips further writes, while the generator still
  // runs to its end.
  bool failed = false;
  kels::CaptureCounts c = kels::generateCapture(o, [&](std::string_view piece) {
    failed = failed || out.write(piece) != static_cast<int64_t>(piece.size());
  });
  out.close();
  // The config file is attempted only if the log was written in full. It is built from the same
  // options as the log, so the two belong together.
  if (failed || (!config.empty() && !writeFile(config, kels::captureConfig(o)))) {
    kels::consolePrintf("gen_capture: write failed\n");
    return 1;
  }
  kels::consolePrintf("%lld bytes; %lld basenotes, %lld responses, %lld mails, %lld announces, %lld news, %lld repeats\n",
                      static_cast<long long>(c.bytes), static_cast<long long>(c.basenotes),
                      static_cast<long long>(c.responses), static_cast<long long>(c.mails),
                      static_cast<long long>(c.announces), static_cast<long long>(c.news),
                      static_cast<long long>(c.repeats));
  return 0;
}
