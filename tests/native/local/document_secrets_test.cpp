// The documents' secrets as the filter sees them: as the files stand when a text is
// filtered, with nothing of this program having read them, and a log line of a failed run
// written before any start.

#include "local/document_secrets.hpp"

#include <gtest/gtest.h>

#include "core/log_file.hpp"
#include "core/secrets.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

const std::string kApiKey = "sk-ant-api03-Qw7e9Rt5Yu3Io1Pa8Sd6Fg4Hj2Kl0Zx9Cv7";
const std::string kProfileKey = "sk-proj-Mn3Bv5Cx7Za9Sd1Fg3Hj5Kl7Qw9";
const std::string kGatewayToken = "c0ffee1234567890deadbeef";

// The test programs register the documents at start, as the application does.
TEST(DocumentSecrets, EveryDocumentAsItStandsWhenTheTextIsFiltered) {
  TempHome home;
  const auto oc = home.path() / ".openclaw";
  const std::string line = "rejected " + kApiKey + " / " + kProfileKey + " / " + kGatewayToken;
  EXPECT_EQ(filter_outgoing(line), line);  // nothing written yet

  // The gateway's own JSON5, written after the start by another program.
  write_bytes(oc / "openclaw.json", "// by hand\n{gateway: {auth: {mode: 'token', token: '" + kGatewayToken +
                                        "'}},\n models: {providers: {anthropic: {apiKey: \"" + kApiKey +
                                        "\", baseUrl: 'https://api.anthropic.com'}}},}\n");
  EXPECT_EQ(filter_outgoing(line), "rejected [redacted] / " + kProfileKey + " / [redacted]");

  // An agent that did not exist at the last text, and its profile.
  write_bytes(oc / "agents/main/agent/auth-profiles.json",
              R"({"profiles":{"openai:default":{"type":"api_key","provider":"openai","key":")" + kProfileKey +
                  R"("}}})");
  EXPECT_EQ(filter_outgoing(line), "rejected [redacted] / [redacted] / [redacted]");

  // The key changed in place: the new one counts, the old one is an ordinary text again.
  const std::string new_key = "sk-ant-api03-NEWKEY-000111222333444";
  write_bytes(oc / "openclaw.json", R"({"models":{"providers":{"anthropic":{"apiKey":")" + new_key + R"("}}}})");
  EXPECT_EQ(filter_outgoing(new_key + " " + kApiKey), "[redacted] " + kApiKey);

  // Half written (or mistyped): the quoted value under a credential name still counts.
  write_bytes(oc / "openclaw.json", "{models: {providers: {x: {apiKey: '" + kApiKey + "', baseUrl: ");
  EXPECT_EQ(filter_outgoing(kApiKey), "[redacted]");

  // The hub token of tolva.json.
  write_bytes(home.path() / ".tolva/tolva.json", R"({"clawhubToken":"clh_7d3f9a1b5c2e8f4a"})");
  EXPECT_EQ(filter_outgoing("hub said clh_7d3f9a1b5c2e8f4a"), "hub said [redacted]");

  // A log line of a failed run, with no start and no read before it.
  const auto log = home.path() / "state/Tolva/tolva-gateway.log";
  RotatingLogFile(log).append_line("openclaw failed: provider rejected key " + kProfileKey);
  EXPECT_EQ(read_bytes(log), "openclaw failed: provider rejected key [redacted]\n");
}

// A document that is a link: a change where it leads counts as well, though no folder of
// the documents changed.
TEST(DocumentSecrets, ADocumentThatIsALinkIsFollowed) {
  TempHome home;
  const auto elsewhere = home.path() / "elsewhere/openclaw.json";
  write_bytes(elsewhere, R"({"gateway":{"auth":{"token":"link-token-0123456789"}}})");
  fs::create_directories(home.path() / ".openclaw");
  fs::create_symlink(elsewhere, home.path() / ".openclaw/openclaw.json");
  EXPECT_EQ(filter_outgoing("t link-token-0123456789"), "t [redacted]");
  write_bytes(elsewhere, R"({"gateway":{"auth":{"token":"link-token-changed-0123"}}})");
  EXPECT_EQ(filter_outgoing("t link-token-changed-0123"), "t [redacted]");
}

TEST(DocumentSecrets, CredentialValuesOfADocument) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"names",
       R"({"gateway":{"auth":{"mode":"token","token":"t-1","password":"pw-2"}},"channels":{"tg":)"
       R"({"botToken":"b-3","appSecret":"s-4","tokenFile":"/keep/path"}},"env":{"OPENAI_API_KEY":"e-5"},)"
       R"("skills":{"entries":{"x":{"apiKey":"k-6","keys":["k-7"]}}},"auth":{"profiles":{"p":{"provider":"anthropic"}}}})",
       {"t-1", "pw-2", "b-3", "s-4", "e-5", "k-6"}},
      {"JSON5", "{ /* c */ privateKey: 'pk-1', nested: [{apiKey: \"k-2\",},], }", {"pk-1", "k-2"}},
      {"does not parse", "{ apiKey: 'k-1', \"token\" : \"t-\\\"2\", name: 'n', token: cut", {"k-1", "t-\"2"}},
  };
  for (const auto& c : cases) {
    auto got = document_secrets(c.text);
    std::sort(got.begin(), got.end());
    auto want = c.secrets;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
}

}  // namespace
}  // namespace tolva
