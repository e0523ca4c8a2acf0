/*
 * Feeds sample error output to error_summary and compares the returned text with the exact summary
 * wanted. The constants hold two gateway outputs and what should remain of each; the table test
 * repeats, cuts and joins them, so one sample serves several rows. A second test gives a single
 * overlong line and checks the byte limit, the closing ellipsis and that the text before it is the
 * unchanged start of the line.
 */
#include "core/error_summary.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

// One error as the gateway prints it when its configuration names a missing include: the
// message, its frames, then the error's properties with a nested cause and its own frames.
const std::string kIncludeError =
    "Failed to read config at /h/.openclaw/openclaw.json ConfigIncludeError: Failed to read include file: "
    "./missing.json5\n"
    "    at readConfigIncludeFileWithGuards (file:///n/openclaw/dist/env.js:4832:9)\n"
    "    ... 2 lines matching cause stack trace ...\n"
    "    at Object.loadConfig (file:///n/openclaw/dist/env.js:18828:48) {\n"
    "  includePath: './missing.json5',\n"
    "  cause: Error: ENOENT: no such file or directory, lstat '/h/.openclaw/missing.json5'\n"
    "      at Object.lstatSync (node:fs:1695:25)\n"
    "      at IncludeProcessor.resolveInclude (file:///n/openclaw/dist/env.js:4749:46) {\n"
    "    errno: -2,\n"
    "    code: 'ENOENT'\n"
    "  }\n"
    "}\n";
// An output with no stack frames whose "  - <root>" line is indented and must still survive:
// indentation alone does not mark a line as a frame or a property. The empty line before "Run:" is
// dropped in kConfigInvalidSummary.
const std::string kConfigInvalid =
    "Config invalid\n"
    "File: ~/.openclaw/openclaw.json\n"
    "Problem:\n"
    "  - <root>: Failed to read include file: ./missing.json5\n"
    "\n"
    "Run: openclaw doctor --fix\n";
// What is left of kIncludeError: its first line. The frames go, and so does the whole block from "
// {" to the last "}", the nested cause included.
const std::string kIncludeMessage =
    "Failed to read config at /h/.openclaw/openclaw.json ConfigIncludeError: Failed to read include file: "
    "./missing.json5";
// Five lines. Joined after kIncludeMessage they make six, exactly the most a summary may have, so
// the repeated-error row passes only if the 40 copies take up a single line.
const std::string kConfigInvalidSummary =
    "Config invalid\nFile: ~/.openclaw/openclaw.json\nProblem:\n  - <root>: Failed to read include file: "
    "./missing.json5\nRun: openclaw doctor --fix";

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ErrorSummary, KeepsTheMessagesAndLeavesOutStacksAndRepeats) {
  struct Case {
    const char* what;
    std::string output;
    std::string summary;
  } cases[] = {
      {"a plain message stays as it is", "listen EADDRINUSE: address already in use 127.0.0.1:18789\n",
       "listen EADDRINUSE: address already in use 127.0.0.1:18789"},
      {"nothing gives nothing", "", ""},
      {"blank lines only give nothing", "\n  \n\r\n", ""},
      {"frames and properties are left out", kIncludeError, kIncludeMessage},
      // The gateway prints the same error for every read of its configuration.
      {"an error repeated many times is shown once, then the closing message",
       times(kIncludeError, 40) + kConfigInvalid, kIncludeMessage + "\n" + kConfigInvalidSummary},
      {"output cut inside an error starts at the next message",
       kIncludeError.substr(kIncludeError.find("  cause:")) + kConfigInvalid, kConfigInvalidSummary},
      {"time stamps do not make repeats new",
       "2026-05-01T09:05:03.007+00:00 Config: missing env var \"X\"\n"
       "2026-05-01T09:05:03.010+00:00 Config: missing env var \"X\"\n"
       "2026-05-01T09:05:03.211+00:00 Gateway failed to start: Error: Startup failed\n",
       "Config: missing env var \"X\"\nGateway failed to start: Error: Startup failed"},
      {"an error printed without frames loses its properties", "Error: boom {\n  code: 'E_BOOM'\n}\nafter it\n",
       "Error: boom\nafter it"},
      {"frames alone are shown as they are, the first lines", "    at a (x.js:1:1)\n    at b (x.js:2:2)\n",
       "    at a (x.js:1:1)\n    at b (x.js:2:2)"},
      {"at most six lines", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\n5\n6"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it;
  // the row's text says which one failed.
  for (const auto& c : cases) EXPECT_EQ(error_summary(c.output), c.summary) << c.what;
}

TEST(ErrorSummary, CutsALongLineAtACharacter) {
  const std::string line = times("网关", 200);  // 1200 bytes, three a character
  const std::string s = error_summary(line);
  // The limit counts bytes, not characters, and includes the ellipsis added at the end.
  EXPECT_LE(s.size(), kSummaryLineBytes);
  EXPECT_TRUE(s.ends_with("…"));
  // Takes the ellipsis off by its size in bytes, then asks whether the rest begins the line: rfind
  // with start position 0 can match only at the very beginning.
  EXPECT_EQ(line.rfind(s.substr(0, s.size() - std::string("…").size()), 0), 0u);
}

}  // namespace
}  // namespace tolva
