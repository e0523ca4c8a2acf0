// The self-updater against a loopback server, with a minisign key pair made here.

#include "shell/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <fstream>
#include <mutex>
#include <sstream>

#include "driver_client.hpp"
#include "scoped_env.hpp"
#include "http_fixture.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string b64(std::string_view bytes) {
  // The length libsodium gives for the encoded text counts the closing NUL as well, so the string
  // is made that long and cut by one byte afterwards. Without the cut, a NUL would end up inside
  // every text built from this one.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair, writing the standard public-key and signature files.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id;  // 8 bytes

  // sodium_init() returns 1 when the library is already set up, hence "at least 0" rather than
  // "equal to 0". Each TestKey draws a fresh random pair, so two keys made with the same id still
  // differ. The id must be 8 bytes long, which is not checked here.
  explicit TestKey(std::string key_id) : id(std::move(key_id)) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The Base64 of the two-line public-key file, as the build setting holds it.
  std::string public_key_setting() const {
    // The inner Base64 covers 42 bytes: "Ed", the 8-byte id and the 32-byte public key. This
    // prefix stays "Ed" for both kinds of signature; only the prefix in the signature file tells
    // them apart.
    std::string raw = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key test\n" + b64(raw) + "\n");
  }
  // The Base64 of the four-line signature file; `prehashed` signs the BLAKE2b-512 digest.
  std::string sign(std::string_view data, bool prehashed) const {
    std::string msg(data);
    if (prehashed) {
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      msg.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    std::string sig_s(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string comment = "timestamp:1700000000\tfile:tolva";
    // The second signature covers the 64 bytes of the first one followed by the trusted comment,
    // without its "trusted comment: " label. This ties the comment to this one signature.
    std::string global_msg = sig_s + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         sk);
    // The signature line holds 74 bytes: the prefix, the id and the signature. "ED" tells the
    // reader to hash the data before verifying and "Ed" to verify the data itself, so the prefix
    // must agree with the branch taken above.
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       b64(std::string(prehashed ? "ED" : "Ed") + id + sig_s) + "\ntrusted comment: " + comment + "\n" +
                       b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return b64(file);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A 27-byte script head and 20000 letters make 20027 bytes, long enough to be cut off at 5000 or
// 10000 bytes in the failure cases. The content is fixed, so each call gives the same program.
std::string new_program() {
  std::string s = "#!/bin/sh\necho tolva 0.2.0\n";
  for (int i = 0; i < 20000; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Nothing is checked here, so a test can offer a malformed signature or an unused address. Callers
// write {{ORIGIN}} in the url because the document is composed before the fixture server exists
// and has an address.
Json update_doc(const std::string& version, const std::string& url, const std::string& signature) {
  return Json{{"version", version},
              {"notes", "fixes"},
              {"pub_date", "2025-01-01T00:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

// A folder holding the installed program, checked to be left alone (no stray files).
class ProgramDir {
 public:
  ProgramDir() {
    // The process id keeps test processes that run at the same time apart, and the counter does so
    // for the folders within one process.
    dir_ = fs::temp_directory_path() /
           ("tolva-updater-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    write_file(program(), "old program");
    fs::permissions(program(), fs::perms(0755));
  }
  ~ProgramDir() { fs::remove_all(dir_); }
  fs::path program() const { return dir_ / "tolva"; }
  // A directory listing comes in no set order. The tests expect a single name or only count the
  // entries, so the list is not sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
};

// What one check and install led to. When the check itself fails, its error is the result and
// there are no events. The last field stays empty unless a Finished event arrived.
struct Run {
  Result<void> result;
  std::vector<OrderedJson> events;
  std::optional<std::string> program_at_finished = std::nullopt;  // the program file as Finished arrived
};

Run check_and_install(const UpdaterConfig& config) {
  // One Updater has to do both steps, because the update that check() finds is held in it for
  // download_and_install().
  Updater u(config);
  auto found = block_on(u.check());
  EXPECT_TRUE(found) << (found ? "" : found.error());
  if (!found) return {fail(found.error()), {}};
  EXPECT_TRUE(found->has_value());
  // The callback shares ownership of what it writes to, so it does not depend on this function's
  // locals. The mutex covers events that arrive on another thread.
  auto events = std::make_shared<std::vector<OrderedJson>>();
  auto at_finished = std::make_shared<std::optional<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  auto r = block_on(u.download_and_install([events, at_finished, mu, target = config.target](const OrderedJson& e) {
    std::lock_guard lk(*mu);
    events->push_back(e);
    // The file is read inside the callback because a read after the install has returned could not
    // show whether the program was replaced before or after Finished went out.
    if (e.value("event", "") == "Finished") *at_finished = read_file(target);
  }));
  return {std::move(r), *events, *at_finished};
}

TEST(Updater, ASignedUpdateReplacesTheProgramWithEventsInOrder) {
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    // The id comes from a C string, which would end at a zero byte, so the eight bytes are all
    // non-zero.
    TestKey key("\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string bin = new_program();
    ProgramDir dir;
    Json routes = Json::array(
        {{{"path", "/desktop/update.json"}, {"status", 500}, {"body", "down"}},
         {{"path", "/releases/latest/download/latest.json"},
          {"body", update_doc("v0.2.0", "{{ORIGIN}}/files/tolva", key.sign(bin, prehashed)).dump()}},
         {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}, {"chunked", false}}});
    HttpFixture fx(routes);
    UpdaterConfig config{{fx.url("/desktop/update.json"), fx.url("/releases/latest/download/latest.json")},
                         key.public_key_setting(),
                         "0.1.0",
                         dir.program()};
    // The first endpoint fails, so the second one's document is the one used.
    Updater probe(config);
    // This check only looks at the offer. check_and_install() below makes an Updater of its own
    // and checks again, so the server has to answer both endpoints twice.
    auto found = block_on(probe.check());
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // The version is reported as the document wrote it, with its "v", although the comparison with
    // 0.1.0 ignores that letter.
    EXPECT_EQ((*found)->to_json().dump(),
              R"({"version":"v0.2.0","currentVersion":"0.1.0","date":"2025-01-01T00:00:00Z","body":"fixes"})");

    auto run = check_and_install(config);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(read_file(dir.program()), bin);
    // The new file must be executable like the old one; a file created with ordinary default
    // permissions would fail here.
    EXPECT_EQ(fs::status(dir.program()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_THAT(dir.entries(), ::testing::ElementsAre("tolva"));

    ASSERT_GE(run.events.size(), 3u);
    EXPECT_EQ(run.events.front().dump(),
              R"({"event":"Started","data":{"contentLength":)" + std::to_string(bin.size()) + "}}");
    EXPECT_EQ(run.events.back().dump(), R"({"event":"Finished"})");
    // The page takes Finished as the update being in place.
    EXPECT_EQ(run.program_at_finished, bin);
    // Each Progress event carries the length of its own piece, not a running total, so the pieces
    // must add up to 20027. The loop leaves out the first and last events, which are Started and
    // Finished.
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < run.events.size(); ++i) {
      EXPECT_EQ(run.events[i]["event"], "Progress");
      sum += run.events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, bin.size());
  }
}

TEST(Updater, NoUpdateWhenTheOfferedVersionIsNotNewer) {
  TestKey key("ABCDEFGH");
  // The three versions are equal, equal once the missing part counts as 0, and older. The address
  // and signature are dummies: with no newer version on offer, the check still succeeds and simply
  // holds no update.
  for (const char* version : {"0.1.0", "v0.1", "0.0.9"}) {
    HttpFixture fx(Json::array({{{"path", "/u.json"}, {"body", update_doc(version, "http://x/", "sig").dump()}}}));
    Updater u(UpdaterConfig{{fx.url("/u.json")}, key.public_key_setting(), "0.1.0", "/nonexistent"});
    auto r = block_on(u.check());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value()) << version;
    // Nothing is held, so there is nothing to install.
    auto inst = block_on(u.download_and_install({}));
    ASSERT_FALSE(inst);
    EXPECT_THAT(inst.error(), HasSubstr("check for updates first"));
  }
}

TEST(Updater, CheckFailsWithTheLastEndpointsReason) {
  // The first endpoint fails with a 404 and the second answers with a newer version that has no
  // entry for this platform. The error must give the second reason, as that endpoint was tried
  // last.
  HttpFixture fx(
      Json::array({{{"path", "/a.json"}, {"status", 404}, {"body", "no"}},
                   {{"path", "/b.json"}, {"body", R"({"version":"9.9.9","platforms":{"darwin-aarch64":{}}})"}}}));
  Updater u(UpdaterConfig{{fx.url("/a.json"), fx.url("/b.json")}, "", "0.1.0", "/nonexistent"});
  auto r = block_on(u.check());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("Could not fetch a valid release JSON from the remote"));
  EXPECT_THAT(r.error(), HasSubstr("no entry for platform linux-x86_64"));
}

TEST(Updater, ABadDownloadLeavesTheProgramInPlace) {
  TestKey key("12345678");
  TestKey stranger("87654321");
  TestKey same_id_other_key("12345678");
  std::string bin = new_program();
  std::string flipped = bin;
  // Byte 100 lies past the script head, at letter 73, where "v" becomes "w". The length stays the
  // same, so only the signature can reveal the change.
  flipped[100] ^= 0x01;
  struct Case {
    const char* name;
    std::string signature;
    // The server's whole answer for the file, so a case can change the bytes, the status or the
    // way the transfer ends.
    Json file_route;
    const char* error;
  };
  // A key id is printed as a little-endian number, its last byte first: "12345678" has the bytes
  // 31 to 38 and shows as 3837363534333231. With the same id but another key, the id comparison
  // passes and the signature has to fail. The truncated case announces 20027 bytes, sends 5000 and
  // drops the connection.
  const Case cases[] = {
      {"flipped byte",
       key.sign(bin, true),
       {{"path", "/files/tolva"}, {"bodyBase64", b64(flipped)}},
       "signature does not match the downloaded file"},
      {"legacy, flipped byte",
       key.sign(bin, false),
       {{"path", "/files/tolva"}, {"bodyBase64", b64(flipped)}},
       "signature does not match the downloaded file"},
      {"another key id",
       stranger.sign(bin, true),
       {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}},
       "signed by another key (key id 3132333435363738, expected 3837363534333231)"},
      {"another key, same id",
       same_id_other_key.sign(bin, true),
       {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}},
       "signature does not match the downloaded file"},
      {"missing signature file",
       b64("not a signature"),
       {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}},
       "is not a minisign signature"},
      {"truncated",
       key.sign(bin, true),
       {{"path", "/files/tolva"},
        {"bodyBase64", b64(bin.substr(0, 5000))},
        {"headers", {{"Content-Length", std::to_string(bin.size())}}},
        {"drop", true}},
       "the update download failed"},
      {"404",
       key.sign(bin, true),
       {{"path", "/files/tolva"}, {"status", 404}, {"body", "gone"}},
       "the update download failed: HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir;
    HttpFixture fx(
        Json::array({{{"path", "/u.json"}, {"body", update_doc("0.2.0", "{{ORIGIN}}/files/tolva", c.signature).dump()}},
                     c.file_route}));
    auto run = check_and_install(UpdaterConfig{{fx.url("/u.json")}, key.public_key_setting(), "0.1.0", dir.program()});
    ASSERT_FALSE(run.result);
    EXPECT_THAT(run.result.error(), HasSubstr(c.error));
    // Whatever the reason for the failure, the old content must still be there and no partial file
    // may lie beside it.
    EXPECT_EQ(read_file(dir.program()), "old program");
    EXPECT_THAT(dir.entries(), ::testing::ElementsAre("tolva"));
    for (const auto& e : run.events) EXPECT_NE(e["event"], "Finished");
  }
}

// The update's private download folders left in the temporary folder.
std::vector<std::string> update_temp_folders(const fs::path& tmp) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().starts_with("tolva-update-")) out.push_back(e.path().filename().string());
  // Sorted because the listing comes in no set order and one test compares the names as an exact
  // list. A user's own folder with the same prefix is listed too.
  std::sort(out.begin(), out.end());
  return out;
}

// A peer that stalls or sends without end cannot hold the updater or fill memory, and the
// program is never touched by what it sent.
TEST(Updater, StalledOrOversizedTransfersChangeNothing) {
  TempHome home;
  const fs::path tmp = home.path() / "tmp";
  fs::create_directories(tmp);
  test::ScopedEnv env;
  // One second without progress counts as a stall, which keeps the stalled cases short. TMPDIR
  // points into this test's own home, so the folder listings below cannot pick up downloads of
  // other processes.
  env.set("TOLVA_HTTP_STALL_SECONDS", "1");
  env.set("TMPDIR", tmp.string());
  TestKey key("stallkey");
  const std::string bin = new_program();
  const std::string sig = key.sign(bin, true);
  // The size is taken as Json so that a case can pass a string, zero or a number. The signature
  // always fits the full program, so a refusal comes from the size alone.
  auto doc_with_size = [&](Json size) {
    Json d = update_doc("0.2.0", "{{ORIGIN}}/files/tolva", sig);
    d["platforms"]["linux-x86_64"]["size"] = std::move(size);
    return d.dump();
  };
  const Json good_doc = {{"path", "/u.json"}, {"body", update_doc("0.2.0", "{{ORIGIN}}/files/tolva", sig).dump()}};
  const Json good_file = {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}};
  struct Case {
    const char* name;
    Json doc, file;
    // Tells which of the two steps must fail: the check, or the install after a check that found
    // an update.
    bool check_fails;
    const char* error;
  };
  // The document has a fixed limit of 1048576 bytes, while the program is limited by the size its
  // document names. The body delay of 2147483647 ms is over 24 days, so only the stall limit can
  // end that case. The last case names 20028 bytes for a file of 20027: its signature matches, so
  // the missing byte has to be noticed by the length.
  const Case cases[] = {
      {"endless document",
       {{"path", "/u.json"}, {"endless", true}, {"chunkDelayMs", 2}},
       good_file,
       true,
       "the reply is larger than 1048576 bytes"},
      {"stalled document",
       {{"path", "/u.json"}, {"body", "{}"}, {"bodyDelayMs", 2147483647}},
       good_file,
       true,
       "Operation too slow"},
      {"size not a number",
       {{"path", "/u.json"}, {"body", doc_with_size("20030")}},
       good_file,
       true,
       "has an invalid size"},
      {"size zero", {{"path", "/u.json"}, {"body", doc_with_size(0)}}, good_file, true, "has an invalid size"},
      {"stalled download",
       good_doc,
       {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}, {"stallAfterBytes", 10000}},
       false,
       "the update download failed: Timeout was reached: Operation too slow"},
      {"stated length above the named size",
       {{"path", "/u.json"}, {"body", doc_with_size(5000)}},
       good_file,
       false,
       "the update download failed: the reply is larger than 5000 bytes"},
      {"endless download past the named size",
       {{"path", "/u.json"}, {"body", doc_with_size(5000)}},
       {{"path", "/files/tolva"}, {"endless", true}, {"chunkDelayMs", 2}},
       false,
       "the update download failed: the reply is larger than 5000 bytes"},
      {"shorter than the named size",
       {{"path", "/u.json"}, {"body", doc_with_size(bin.size() + 1)}},
       good_file,
       false,
       "the update download is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir dir;
    HttpFixture fx(Json::array({c.doc, c.file}));
    Updater u(UpdaterConfig{{fx.url("/u.json")}, key.public_key_setting(), "0.1.0", dir.program()});
    auto started = std::chrono::steady_clock::now();
    auto found = block_on(u.check());
    // Holds the error of whichever step was meant to fail, so the checks below serve both kinds of
    // case.
    Result<void> r;
    if (c.check_fails) {
      ASSERT_FALSE(found);
      r = fail(found.error());
    } else {
      ASSERT_TRUE(found && found->has_value()) << (found ? "none" : found.error());
      r = block_on(u.download_and_install({}));
    }
    // The bound spans both steps and leaves ample room above the one-second stall limit. It shows
    // that the updater gave up by itself rather than waiting for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr(c.error));
    EXPECT_EQ(read_file(dir.program()), "old program");
    EXPECT_THAT(dir.entries(), ::testing::ElementsAre("tolva"));
    // The private folder must be gone by the time the error is returned, not at some later start.
    EXPECT_TRUE(update_temp_folders(tmp).empty());
  }

  // The right size installs; while the download runs, it is in the private folder and
  // nothing is beside the program.
  ProgramDir dir;
  // The 20027 bytes go out as five chunks of 4000 and one of 27, with 20 ms between them, so the
  // callback can look at the folders while the transfer is still under way.
  HttpFixture fx(Json::array({{{"path", "/u.json"}, {"body", doc_with_size(bin.size())}},
                              {{"path", "/files/tolva"},
                               {"bodyBase64", b64(bin)},
                               {"chunked", true},
                               {"chunkSize", 4000},
                               {"chunkDelayMs", 20}}}));
  Updater u(UpdaterConfig{{fx.url("/u.json")}, key.public_key_setting(), "0.1.0", dir.program()});
  auto found = block_on(u.check());
  ASSERT_TRUE(found && found->has_value());
  auto seen = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  auto r = block_on(u.download_and_install([&, seen, mu](const OrderedJson& e) {
    // The other events are left out because the folder's state is only claimed for the time when
    // bytes arrive.
    if (e["event"] != "Progress") return;
    std::lock_guard lk(*mu);
    auto beside = dir.entries();
    auto folders = update_temp_folders(tmp);
    seen->push_back(std::to_string(beside.size()) + " beside, " + std::to_string(folders.size()) + " private");
  }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir.program()), bin);
  // Without this, the loop below would pass when no Progress event came at all. The "1 beside" it
  // expects is the installed program itself.
  ASSERT_FALSE(seen->empty());
  for (const auto& s : *seen) EXPECT_EQ(s, "1 beside, 1 private");
  EXPECT_TRUE(update_temp_folders(tmp).empty());
  EXPECT_THAT(dir.entries(), ::testing::ElementsAre("tolva"));
}

// The program killed while an update downloads leaves the partial file in its private
// folder; the next start removes it, and never a folder that a living download holds.
TEST(Updater, AKilledDownloadIsRemovedAtTheNextStart) {
  TempHome home;
  const fs::path tmp = home.path() / "tmp";
  fs::create_directories(tmp);
  TestKey key("killkey!");
  const std::string bin = new_program();
  ProgramDir dir;
  // The file stops after 10000 of its 20027 bytes, so the download is still open, with a partial
  // file on disk, when the program is killed.
  HttpFixture fx(Json::array({{{"path", "/desktop/update.json"},
                               {"body", update_doc("0.3.0", "{{ORIGIN}}/files/tolva", key.sign(bin, true)).dump()}},
                              {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}, {"stallAfterBytes", 10000}}}));
  const std::map<std::string, std::string> env = {{"TOLVA_DOWNLOAD_URL", fx.origin()},
                                                  {"TOLVA_UPDATER_PUBKEY", key.public_key_setting()},
                                                  {"TOLVA_UPDATER_TARGET", dir.program().string()},
                                                  {"TMPDIR", tmp.string()}};
  auto downloading = [&](test::DriverClient& driver, int channel) {
    ASSERT_EQ(driver.call("plugin:updater|check", Json::object(), "mgnt")["value"].value("version", ""), "0.3.0");
    // Sent without waiting for the reply, since a plain call would block on a download that has
    // stalled. The preceding check is needed because it provides the update to install.
    driver.send_async(Json{{"cmd", "plugin:updater|download_and_install"},
                           {"window", "mgnt"},
                           {"args", {{"onEvent", {{"__channel", channel}}}}}});
    // The first bytes have reached the file once the first Progress is out.
    for (;;) {
      bool progress = false;
      for (const auto& m : driver.channel_messages(channel)) progress = progress || m["event"] == "Progress";
      if (progress) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };

  auto first = std::make_unique<test::DriverClient>(std::vector<std::string>{"--no-setup"}, env);
  downloading(*first, 7);
  ASSERT_EQ(update_temp_folders(tmp).size(), 1u);
  // SIGKILL cannot be caught, so the program gets no chance to remove its folder, as it could on
  // an ordinary exit.
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  first.reset();
  ASSERT_EQ(update_temp_folders(tmp).size(), 1u);  // what the killed download left
  // The user's own folders whose names begin the same way, one of them empty, another
  // unlocked and holding a link to the user's files.
  test::write_bytes(tmp / "tolva-update-notes/todo.txt", "the user's notes");
  fs::create_directories(tmp / "tolva-update-empty");
  fs::create_symlink(home.path(), tmp / "tolva-update-notes/home");

  test::DriverClient next({"--no-setup"}, env);
  // An answer shows that the new program is up, so the listing that follows is taken after its
  // start.
  EXPECT_EQ(next.call("plugin:app|version", Json::object(), "mgnt")["value"], "0.1.0");
  // Only the killed download's folder is gone. The shared prefix alone must not be enough for
  // removal, and neither must being empty.
  EXPECT_EQ(update_temp_folders(tmp), (std::vector<std::string>{"tolva-update-empty", "tolva-update-notes"}));
  EXPECT_EQ(test::read_bytes(tmp / "tolva-update-notes/todo.txt"), "the user's notes");
  // is_symlink looks at the link itself, so this shows that the link was kept, not merely that its
  // target exists.
  EXPECT_TRUE(fs::is_symlink(tmp / "tolva-update-notes/home"));
  // Removed so that the count of one further down can only mean the folder of the running
  // download.
  fs::remove_all(tmp / "tolva-update-notes");
  fs::remove_all(tmp / "tolva-update-empty");

  // A start while another program's download is under way leaves that one alone.
  downloading(next, 8);
  test::DriverClient another({"--no-setup"}, env);
  EXPECT_EQ(another.call("plugin:app|version", Json::object(), "mgnt")["value"], "0.1.0");
  EXPECT_EQ(update_temp_folders(tmp).size(), 1u);
  EXPECT_EQ(read_file(dir.program()), "old program");
}

TEST(Updater, VersionsCompareByNumericParts) {
  // As text "2.10" would sort before "2.9"; as numbers, 10 is greater than 9.
  EXPECT_GT(compare_versions("2.10", "2.9"), 0);
  EXPECT_EQ(compare_versions("v1.2", "1.2.0"), 0);
  EXPECT_LT(compare_versions("1.9.9", "v1.10.0"), 0);
  EXPECT_EQ(compare_versions("1.2.0-beta", "1.2"), 0);
}

// Blanks (space, tab, CR, LF) and one "v" or "V" go, a tag after "-" or "+" does not count,
// and a part without digits counts as 0; other white space is part of the text.
TEST(Updater, VersionOrderEdgeCases) {
  // clang-format off
  const struct {
    const char* a;
    const char* b;
    // The sign of the expected result. "\f1.3" gives -1 because a form feed is not a blank: the
    // first part then starts without a digit and counts as 0, and 0.3 is below 1.2. "vv1" loses
    // one "v", and the "v1" left over counts as 0. "1.-2" is cut at the "-" and equals 1.0. In
    // "1.2x" the leading digits count. 4294967296 no longer fits in 32 bits and must still be the
    // greater one.
    int order;
  } cases[] = {
      {" 1.2\r\n", "1.2", 0}, {"\t1.3", "1.2", 1},      {"\f1.3", "1.2", -1},        {"\v1.3", "1.2", -1},
      {"\xc2\xa0" "1.3", "1.2", -1},                    {"V2", "1.9", 1},             {"vv1", "0", 0},
      {"1.2x", "1.2", 0},      {"1.x", "1.0", 0},         {"", "0", 0},                 {"", "0.0.1", -1},
      {"1.2+build.9", "1.2", 0},                          {"1.2.3-rc.4", "1.2.3", 0},   {"1.-2", "1.0", 0},
      {"1.2-rc+5", "1.2", 0},  {"4294967296", "4294967295", 1},                         {"10", "9", 1},
      {"1.2.3", "1.2.3.0.0", 0},                          {"1.2.3.0.1", "1.2.3", 1},    {"x", "0", 0},
      {"1 .2", "1.2", 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    const int got = compare_versions(c.a, c.b);
    // Only the sign of compare_versions() is relied on, so its result is reduced to -1, 0 or 1
    // first. PrintToString escapes the control characters, which would be invisible in a failure
    // message.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << testing::PrintToString(std::string(c.a)) << " vs " << c.b;
  }
}

// The driver reaches the updater through the grant check, as the window its line names.
TEST(Updater, DriverCallsThroughTheGrants) {
  TempHome home;
  TestKey key("drv-key!");
  std::string bin = new_program();
  ProgramDir dir;
  HttpFixture fx(Json::array({{{"path", "/desktop/update.json"},
                               {"body", update_doc("0.3.0", "{{ORIGIN}}/files/tolva", key.sign(bin, true)).dump()}},
                              {{"path", "/files/tolva"}, {"bodyBase64", b64(bin)}}}));
  test::DriverClient driver({"--no-setup"}, {{"TOLVA_DOWNLOAD_URL", fx.origin()},
                                             {"TOLVA_UPDATER_PUBKEY", key.public_key_setting()},
                                             {"TOLVA_UPDATER_TARGET", dir.program().string()}});
  // The "main" window is refused before any update is looked up, while the same command from
  // "mgnt" succeeds below. The version call shows that the refusal leaves the driver working.
  auto refused = driver.call("plugin:updater|check", Json::object(), "main");
  EXPECT_EQ(refused.value("error", ""), "Command plugin:updater|check not allowed by ACL");
  EXPECT_EQ(driver.call("plugin:app|version", Json::object(), "mgnt")["value"], "0.1.0");

  // The check and the install are separate calls, so the update found here has to stay in the
  // running driver until the next call asks for it.
  auto found = driver.call("plugin:updater|check", Json::object(), "mgnt");
  EXPECT_EQ(found["value"].value("version", ""), "0.3.0");
  auto done = driver.call("plugin:updater|download_and_install", Json{{"onEvent", {{"__channel", 7}}}}, "mgnt");
  EXPECT_EQ(done.value("ok", false), true) << done.dump();
  EXPECT_EQ(read_file(dir.program()), bin);
  auto messages = driver.channel_messages(7);
  // Three is the least a full download can give: Started, one Progress and Finished.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["event"], "Started");
  EXPECT_EQ(messages.back()["event"], "Finished");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tolva
