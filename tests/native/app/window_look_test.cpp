// The management window's starting colours follow the stored colour scheme; any other
// window keeps its own definition.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "app/window_look.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

void write_settings(const std::filesystem::path& home, const std::string& text) {
  std::filesystem::create_directories(home / ".tolva");
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // window_look_for reads it.
  std::ofstream(home / ".tolva" / "tolva.json") << text;
}

TEST(WindowLook, TheManagementWindowStartsInTheStoredScheme) {
  struct Case {
    const char* settings;  // nullptr: no file
    const char* scheme;
    std::uint8_t red, green, blue;
  };
  // Only the exact string "light" under ui gives the light colours. No file, another letter case,
  // a number, a ui that is not an object and broken JSON all fall back to dark instead of failing.
  const Case cases[] = {
      {nullptr, "dark", 0x0e, 0x0e, 0x12},
      {R"({"ui":{"theme":"green","showCharacter":true,"colorScheme":"light"}})", "light", 0xee, 0xec, 0xf3},
      {R"({"ui":{"theme":"green","colorScheme":"dark"}})", "dark", 0x0e, 0x0e, 0x12},
      {R"({"ui":{"theme":"green"}})", "dark", 0x0e, 0x0e, 0x12},
      {R"({"ui":{"colorScheme":"Light"}})", "dark", 0x0e, 0x0e, 0x12},
      {R"({"ui":{"colorScheme":1}})", "dark", 0x0e, 0x0e, 0x12},
      {R"({"ui":"light"})", "dark", 0x0e, 0x0e, 0x12},
      {"not json {", "dark", 0x0e, 0x0e, 0x12},
  };
  for (const auto& c : cases) {
    // A fresh home for each case keeps the settings of one from reaching the next.
    TempHome home;
    if (c.settings) write_settings(home.path(), c.settings);
    auto look = window_look_for("mgnt");
    // Fatal, since look is dereferenced right after.
    ASSERT_TRUE(look) << (c.settings ? c.settings : "no file");
    EXPECT_EQ(look->color_scheme, c.scheme) << (c.settings ? c.settings : "no file");
    EXPECT_EQ((std::array{look->red, look->green, look->blue}), (std::array{c.red, c.green, c.blue}))
        << (c.settings ? c.settings : "no file");
  }
}

TEST(WindowLook, OtherWindowsKeepTheirDefinition) {
  TempHome home;
  // The stored scheme is light, a value that does change the management window, so the empty
  // results below come from the window label.
  write_settings(home.path(), R"({"ui":{"colorScheme":"light"}})");
  EXPECT_FALSE(window_look_for("main"));
  EXPECT_FALSE(window_look_for("other"));
}

}  // namespace
}  // namespace tolva
