// The field helpers an import calls for every line and record, timed in
// memory (no files): trimming and masking capture lines, reading numbers,
// cutting fields, formatting and parsing header records.  Each figure is
// nanoseconds per call, the median of five rounds, beside the cost of
// copying the same bytes into a string.
//
//   text_bench [lines]     default 1000000 lines
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/console_io.h"
#include "store/records.h"

using namespace kels;

namespace {

using Clock = std::chrono::steady_clock;

// Lines as a capture holds them: screen lines padded with blanks, body text
// with Shift-JIS, prompts, numbers, most ending in CR LF.
std::vector<std::string> captureLines(int64_t count) {
  // The fixed seed makes each run time the same mix of lines.
  std::mt19937 rng(1);
  const std::string japanese = "\x82\xA0\x82\xA2\x82\xA4\x8A\xBF\x8E\x9A";
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    std::string line;
    // The five kinds are equally likely, about a fifth of the lines each.
    switch (rng() % 5) {
      case 0:
        line = "  " + std::to_string(rng() % 100000) + "  93/04/12 abc12345 ( 12)  a title of a note";
        // 0 to 29 trailing blanks, so the trimming has a varying amount to look at.
        line.append(rng() % 30, ' ');
        break;
      case 1:
        // Counts down to and including 0, so the ten bytes are repeated one to six times, 10 to 60
        // bytes in all.
        for (int k = static_cast<int>(rng() % 6); k >= 0; --k) line += japanese;
        break;
      case 2:
        line = "Message body text with some words in it, and more words after them.";
        break;
      case 3:
        line = "";
        // Stands for an empty line; after the line end is added it holds just two bytes.
        break;
      default:
        line = "(" + std::to_string(rng() % 1000) + " bytes)" + std::string(rng() % 50, ' ');
        break;
    }
    line += "\r\n";
    lines.push_back(std::move(line));
  }
  return lines;
}

// Times body five times and returns the middle round, which a single disturbed round can't shift
// far. body must make all the calls itself, and calls must be that number and not 0, since each
// round's time is divided by it.
template <typename Body>
double nsPerCall(int64_t calls, Body&& body) {
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    body();
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls));
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[2];
}

}  // namespace

int main(int argc, char** argv) {
  int64_t count = argc > 1 ? std::atoll(argv[1]) : 1000000;
  // Ensures at least one line and one header record, so neither divisor is 0.
  if (count < 1) return 2;
  std::vector<std::string> lines = captureLines(count);
  std::vector<HeaderRecord> headers;
  // At most 100,000 records are made, however many lines are asked for.
  for (int64_t i = 0; i < count && i < 100000; ++i) {
    HeaderRecord h;
    // Ten messages to a note: i = 25 gives note 3, response 5.
    h.noteNo = static_cast<int32_t>(1 + i / 10);
    h.resNo = static_cast<int32_t>(i % 10);
    h.date = "93/04/12";
    h.time = "12:34";
    h.author = "abc12345";
    h.handle = "handle " + std::to_string(i % 1000);
    h.textSize = 200 + i % 3000;
    h.textOffset = i * 1000;
    headers.push_back(h);
  }
  std::vector<std::string> records;
  // Formatted ahead of the timing, so the parse figure holds parsing alone.
  for (const HeaderRecord& h : headers) records.push_back(formatHeaderRecord(h, false));

  // Each loop adds its results here and the end of main prints a digit of it, so the compiler
  // can't drop the calls as unused.
  size_t sink = 0;
  // Shared by the loops so that its buffer can be reused from line to line, which keeps most
  // allocation out of the copy figure.
  std::string work;
  const int64_t n = static_cast<int64_t>(lines.size());
  double copy = nsPerCall(n, [&] {
    for (const std::string& l : lines) {
      work.assign(l);
      sink += work.size();
    }
  });
  // Works on a copy so that lines stays unchanged for the later loops. The figure includes that
  // copy: 30 ns here beside 10 ns for the plain copy means about 20 ns of trimming.
  double trim = nsPerCall(n, [&] {
    for (const std::string& l : lines) {
      work.assign(l);
      sink += trimField(work);
    }
  });
  double mask = nsPerCall(n, [&] {
    for (const std::string& l : lines) {
      work.assign(l);
      sink += maskControls(work);
    }
  });
  // Reads the line where it lies, so no copy is in this figure.
  double number = nsPerCall(n, [&] {
    for (const std::string& l : lines) sink += static_cast<size_t>(leadingNumber(l));
  });
  double cut = nsPerCall(n, [&] {
    for (const std::string& l : lines) sink += cutField(l, 35).size();
  });
  // The record loops need their own divisor: by default there are 1,000,000 lines but 100,000
  // records.
  const int64_t h = static_cast<int64_t>(headers.size());
  double format = nsPerCall(h, [&] {
    for (const HeaderRecord& r : headers) sink += formatHeaderRecord(r, false).size();
  });
  double parse = nsPerCall(h, [&] {
    for (const std::string& r : records) sink += static_cast<size_t>(parseHeaderRecord(r, false).noteNo);
  });

  // Every ratio is taken against the copy of one capture line, so the copy row is 1.00 by
  // definition.
  consolePrintf("%lld capture lines, %lld header records\n", static_cast<long long>(n), static_cast<long long>(h));
  consolePrintf("%-26s %10s %10s\n", "", "ns/call", "x copy");
  consolePrintf("%-26s %10.1f %10.2f\n", "copy of the line", copy, 1.0);
  consolePrintf("%-26s %10.1f %10.2f\n", "copy + trimField", trim, trim / copy);
  consolePrintf("%-26s %10.1f %10.2f\n", "copy + maskControls", mask, mask / copy);
  consolePrintf("%-26s %10.1f %10.2f\n", "leadingNumber", number, number / copy);
  consolePrintf("%-26s %10.1f %10.2f\n", "cutField to 35", cut, cut / copy);
  consolePrintf("%-26s %10.1f %10.2f\n", "formatHeaderRecord", format, format / copy);
  consolePrintf("%-26s %10.1f %10.2f\n", "parseHeaderRecord", parse, parse / copy);
  consolePrintf("(%zu)\n", sink % 10);
  return 0;
}
