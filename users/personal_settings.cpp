#include "users/personal_settings.h"

#include <string>

namespace kels {

void applyPersonalSettings(std::string_view fileStem, Settings& s) {
  // The configuration file's syntax, restricted to the five keys a user may
  // set for himself; a missing file leaves the global settings.
  static constexpr std::string_view personalKeys[] = {"#edt", "#sig", "#inc", "#top", "#gmr"};
  readSettingsFile(std::string(fileStem) + ".cfg", s, personalKeys);
}

void applyPersonalSettings(std::string_view fileStem) { applyPersonalSettings(fileStem, settings()); }

}  // namespace kels
