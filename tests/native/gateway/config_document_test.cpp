// The configuration document and the model commands: what get_models_status reads, the
// documents the editors leave on disk byte for byte, the gateway being told, and files
// that an edit must not touch.

#include <gtest/gtest.h>

#include "config_test_util.hpp"
#include "gateway_test_util.hpp"

namespace tolva::test {
namespace {

using ModelsStatusTest = ConfigHome;

// Each case lays down up to two files and compares the whole answer as text, so the order of the
// models and of the members inside each entry is checked along with the values.
TEST_F(ModelsStatusTest, ListsPrimaryFallbacksAndConfiguredModelsOnce) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* auth;    // nullptr: no file
    const char* expected;
  };
  // In the object-form case the list grows from the primary, then the fallbacks, then the keys of
  // models: a/x comes first, b/y follows, 7 is skipped because it is no text, the second a/x and
  // the second b/y are already listed, and c/z ends it. Only a/x is available, because the one
  // profile with a key is a:default.
  const Case cases[] = {
      {"no document", nullptr, nullptr, R"({"models":[],"resolved_model":null})"},
      {"object-form primary, each id once",
       R"({"agents":{"defaults":{"model":{"primary":"a/x","fallbacks":["b/y",7,"a/x"]},
                                 "models":{"c/z":{},"b/y":{}}}}})",
       R"({"profiles":{"a:default":{"key":"k"}}})",
       R"({"models":[{"key":"a/x","available":true,"is_default":true,"is_current":true},)"
       R"({"key":"b/y","available":false,"is_default":false,"is_current":false},)"
       R"({"key":"c/z","available":false,"is_default":false,"is_current":false}],"resolved_model":"a/x"})"},
      {"string primary not among the models", R"({"agents":{"defaults":{"model":"p/m","models":{"q/n":{}}}}})", nullptr,
       R"({"models":[{"key":"p/m","available":false,"is_default":true,"is_current":true},)"
       R"({"key":"q/n","available":false,"is_default":false,"is_current":false}],"resolved_model":"p/m"})"},
      {"primary neither text nor object with a text primary",
       R"({"agents":{"defaults":{"model":{"primary":3},"models":{"q/n":{}}}}})", nullptr,
       R"({"models":[{"key":"q/n","available":false,"is_default":false,"is_current":false}],"resolved_model":null})"},
      {"JSON5 document and credentials, as the gateway reads them",
       "// mine\n{agents: {defaults: {model: {primary: 'a/x',}, models: {'b/y': {},},},},}\n",
       "{profiles: {'a:default': {key: 'k'},}, /* old */}",
       R"({"models":[{"key":"a/x","available":true,"is_default":true,"is_current":true},)"
       R"({"key":"b/y","available":false,"is_default":false,"is_current":false}],"resolved_model":"a/x"})"},
      {"unparsable document and credentials count as nothing", "{not json", "[oops",
       R"({"models":[],"resolved_model":null})"},
      {"profiles that are no object", R"({"agents":{"defaults":{"model":"a/x"}}})", R"({"profiles":["a:default"]})",
       R"({"models":[{"key":"a/x","available":false,"is_default":true,"is_current":true}],"resolved_model":"a/x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each case, so a nullptr really means no file and not the one the
    // previous case left behind.
    fs::remove(config_file());
    fs::remove(auth_file());
    if (c.config) write_config(c.config);
    if (c.auth) write_auth(c.auth);
    auto status = block_on(get_models_status());
    // Success is demanded even for the unparsable pair: a status query treats broken files as
    // empty ones, while the editors refuse such a document (see UnreadableDocument).
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(OrderedJson(*status).dump(), c.expected);
  }
}

// The part of the profile name before the colon is held against the part of the model id before
// the slash, and either may be a prefix of the other: minimax-cn serves minimax, and open serves
// openrouter. A name without colon or slash counts whole, as nocolon does.
TEST(HasProviderCredentials, MatchesProfilesByProviderPrefix) {
  struct Case {
    const char* profiles;
    const char* model;
    bool expected;
  };
  // A match alone is not enough: the profile must be an object holding a credential member, of
  // which key, token and access appear here. A type of api_key only describes the profile, so that
  // case expects false.
  const Case cases[] = {
      {R"({"minimax-cn:default":{"key":"k"}})", "minimax/abab", true},  // profile longer than provider
      {R"({"open:default":{"key":"k"}})", "openrouter/x", true},        // profile shorter
      {R"({"deepseek:default":{"type":"api_key"}})", "deepseek/chat", false},
      {R"({"deepseek:default":{"token":""}})", "deepseek/chat", true},  // an empty text counts
      {R"({"oauth:default":{"access":"a"}})", "oauth/m", true},
      {R"({"anthropic:default":{"key":"k"}})", "openai/gpt", false},
      // A matching profile without a credential does not end the search.
      {R"({"dee:default":{"mode":"x"},"deepseek:default":{"key":"k"}})", "deepseek/chat", true},
      {R"({"deepseek:default":"k"})", "deepseek/chat", false},
      {R"({"nocolon":{"key":"k"}})", "nocolon", true},
  };
  for (const auto& c : cases) {
    Json profiles = Json::parse(c.profiles);
    EXPECT_EQ(has_provider_credentials(&profiles, c.model), c.expected) << c.profiles << " " << c.model;
  }
  // Null stands for having no profiles at all and gives a plain false.
  EXPECT_FALSE(has_provider_credentials(nullptr, "a/b"));
}

using SetPrimaryModel = ConfigHome;

TEST_F(SetPrimaryModel, WritesTheStringFormSortedAndTellsTheGateway) {
  RecordingNotifier gateway;
  auto r = block_on(set_primary_model(gateway.fn(), "deepseek/chat"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(config_text(),
            "{\n"
            "  \"agents\": {\n"
            "    \"defaults\": {\n"
            "      \"model\": \"deepseek/chat\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Only the owner may read the document, since it can hold secrets such as the gateway's auth
  // token.
  EXPECT_EQ(mode_of(config_file()), 0600u);
  auto calls = gateway.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "config.set");
  // The gateway is sent just the changed setting, as a dotted path and its new value, not the
  // whole document.
  EXPECT_EQ(calls[0].second.dump(), R"({"key":"agents.defaults.model","value":"deepseek/chat"})");

  // An object-form primary becomes a plain text (its fallbacks go); other members stay,
  // every object comes back sorted, and a refusal from the gateway changes nothing.
  write_config(
      R"({"zeta":{"b":1,"a":[3,{"y":1,"x":2}]},"agents":{"list":[],"defaults":{"workspace":"~/w","model":{"primary":"a/x","fallbacks":["b/y"]}}},"gateway":{"port":18789}})");
  gateway.answer = Json(nullptr);
  // Success here rests on the order of steps: the file is written first and the gateway told
  // afterwards, so its refusal neither fails the command nor undoes the edit.
  ASSERT_TRUE(block_on(set_primary_model(gateway.fn(), "b/y")).ok());
  // Sorting reaches objects inside arrays, so y,x becomes x,y, but the array keeps its own order:
  // 3 stays ahead of the object. Numbers and text that the edit does not concern come back with
  // the same values.
  EXPECT_EQ(config_text(), R"({
  "agents": {
    "defaults": {
      "model": "b/y",
      "workspace": "~/w"
    },
    "list": []
  },
  "gateway": {
    "port": 18789
  },
  "zeta": {
    "a": [
      3,
      {
        "x": 2,
        "y": 1
      }
    ],
    "b": 1
  }
}
)");
  // One call from each of the two edits: the refused one was made once and not tried again.
  EXPECT_EQ(gateway.calls().size(), 2u);
}

TEST_F(SetPrimaryModel, WriteFailuresEndTheCommandBeforeTheGatewayHearsOfIt) {
  RecordingNotifier gateway;
  fs::remove_all(openclaw_dir());
  auto r = block_on(set_primary_model(gateway.fn(), "a/b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot write config: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(openclaw_dir()));  // the folder is the gateway's to create
  EXPECT_TRUE(gateway.calls().empty());

  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_profile("USERPROFILE", std::nullopt);
  // With neither variable set there is no path to work on, so the editors and the status query all
  // stop with the same message. Here even get_models_status fails, though a merely missing
  // document would give it an empty list.
  EXPECT_EQ(block_on(set_primary_model(gateway.fn(), "a/b")).error(), "cannot find HOME");
  EXPECT_EQ(block_on(remove_model("a/b")).error(), "cannot find HOME");
  EXPECT_EQ(block_on(get_models_status()).error(), "cannot find HOME");
}

using RemoveModel = ConfigHome;

TEST_F(RemoveModel, GoldenDocuments) {
  struct Case {
    const char* name;
    const char* before;
    const char* model;
    const char* after;
  };
  // Removing p/m in the first case leaves no model of provider p, so providers.p goes, then the
  // emptied providers, then the emptied top-level models. An emptied agents.defaults stays as {},
  // and auth profiles are not touched. Only the removed model's own provider is considered: in the
  // third case q stays although no model uses it.
  const Case cases[] = {
      {"the only model, also the primary: the whole chain goes",
       R"({"agents":{"defaults":{"model":"p/m","models":{"p/m":{}}}},"models":{"providers":{"p":{"baseUrl":"http://x"}}},"auth":{"profiles":{"p:default":{}}}})",
       "p/m", R"({"agents":{"defaults":{}},"auth":{"profiles":{"p:default":{}}}})"},
      {"the primary gives way to the smallest remaining id",
       R"({"agents":{"defaults":{"model":"b/x","models":{"b/x":{},"c/2":{},"a/1":{}}}}})", "b/x",
       R"({"agents":{"defaults":{"model":"a/1","models":{"a/1":{},"c/2":{}}}}})"},
      {"a provider still in use keeps its entry",
       R"({"agents":{"defaults":{"model":"p/n","models":{"p/m":{},"p/n":{}}}},"models":{"mode":"merge","providers":{"p":{},"q":{}}}})",
       "p/m",
       R"({"agents":{"defaults":{"model":"p/n","models":{"p/n":{}}}},"models":{"mode":"merge","providers":{"p":{},"q":{}}}})"},
      {"a model that is not configured still flattens the primary and drops the fallbacks",
       R"({"agents":{"defaults":{"model":{"primary":"a/x","fallbacks":["b/y"]},"models":{"a/x":{}}}}})", "z/z",
       R"({"agents":{"defaults":{"model":"a/x","models":{"a/x":{}}}}})"},
      {"an object-form primary being removed is replaced by a remaining id",
       R"({"agents":{"defaults":{"model":{"primary":"a/x","fallbacks":["a/y"]},"models":{"a/x":{},"a/y":{}}}}})", "a/x",
       R"({"agents":{"defaults":{"model":"a/y","models":{"a/y":{}}}}})"},
      {"an object without a text primary only loses its fallbacks",
       R"({"agents":{"defaults":{"model":{"primary":1,"fallbacks":[]}}}})", "a/x",
       R"({"agents":{"defaults":{"model":{"primary":1}}}})"},
      {"no agents and no models: neither is added", R"({"gateway":{"mode":"local"}})", "a/x",
       R"({"gateway":{"mode":"local"}})"},
      {"pruning without agents", R"({"models":{"providers":{"a":{}}}})", "a/x", R"({})"},
      {"a model without provider part prunes nothing else", R"({"models":{"providers":{"x":{}}}})", "/m",
       R"({"models":{"providers":{"x":{}}}})"},
      {"provider entry of a non-object models is left alone",
       R"({"models":"keep","agents":{"defaults":{"models":{"a/x":{}}}}})", "a/x",
       R"({"agents":{"defaults":{}},"models":"keep"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.before);
    auto r = block_on(remove_model(c.model));
    ASSERT_TRUE(r.ok()) << r.error();
    // The expected documents are written compactly above; doc_text brings them to the layout the
    // editors leave on disk, so the comparison is still byte for byte.
    EXPECT_EQ(config_text(), doc_text(c.after));
  }

  // A missing document is an empty one, written back.
  fs::remove(config_file());
  ASSERT_TRUE(block_on(remove_model("a/x")).ok());
  EXPECT_EQ(config_text(), "{}\n");
}

using UnreadableDocument = ConfigHome;

TEST_F(UnreadableDocument, EditorsFailAndLeaveItAsItWas) {
  RecordingNotifier gateway;
  // A document cut short, a doubled comma and text after the end. The second matters because JSON5
  // allows bare keys and one trailing comma, but not two, so being lenient must not let it
  // through.
  const std::string texts[] = {"{\"agents\": {\"defaults\": ", "{agents: {},, }", "{\"a\": 1} trailing"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write_config(text);
    auto set = block_on(set_primary_model(gateway.fn(), "a/b"));
    EXPECT_FALSE(set.ok());
    EXPECT_NE(set.error().find(config_file().string()), std::string::npos) << set.error();
    EXPECT_NE(set.error().find("line 1, column "), std::string::npos) << set.error();
    EXPECT_FALSE(block_on(remove_model("a/b")).ok());
    EXPECT_EQ(config_text(), text);
  }
  // Reading fails before anything is written or sent, so the gateway never hears of a value that
  // is not on disk.
  EXPECT_TRUE(gateway.calls().empty());

  // A document whose containers are not objects is not rewritten around them.
  write_config(R"({"agents":{"defaults":"text"}})");
  auto r = block_on(set_primary_model(gateway.fn(), "a/b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot edit config: agents.defaults is not an object");
  EXPECT_EQ(config_text(), R"({"agents":{"defaults":"text"}})");
  write_config("[1]");
  EXPECT_FALSE(block_on(set_primary_model(gateway.fn(), "a/b")).ok());
  EXPECT_EQ(config_text(), "[1]");
}

using Json5Document = ConfigHome;

// The gateway's own editor rewrites such a file as JSON and keeps the old text as a backup;
// the editors here do the same, in a copy of their own that nothing overwrites.
TEST_F(Json5Document, EditorsRewriteItAsJsonAndKeepItsTextBeside) {
  RecordingNotifier gateway;
  const std::string first =
      "// mine\n{\n  agents: {defaults: {model: 'a/x', models: {'a/x': {}, 'b/y': {},},},},\n"
      "  gateway: {port: 18789, auth: {token: 'tok',},}, /* keep */\n}\n";
  write_config(first);
  ASSERT_TRUE(block_on(set_primary_model(gateway.fn(), "b/y")).ok());
  // The copy's name is the full file name with a suffix added, openclaw.json.json5.bak, so it
  // lands in the same folder.
  const fs::path kept = config_file().string() + ".json5.bak";
  EXPECT_EQ(read_bytes(kept), first);
  // The copy holds the same token as the original, so it needs the same narrow mode.
  EXPECT_EQ(mode_of(kept), 0600u);
  Json now = Json::parse(config_text());
  EXPECT_EQ(now["agents"]["defaults"]["model"], "b/y");
  EXPECT_EQ(now["agents"]["defaults"]["models"], Json::parse(R"({"a/x":{},"b/y":{}})"));
  EXPECT_EQ(now["gateway"], Json::parse(R"({"auth":{"token":"tok"},"port":18789})"));
  ASSERT_EQ(gateway.calls().size(), 1u);

  // Plain JSON now: no further copy.
  ASSERT_TRUE(block_on(remove_model("a/x")).ok());
  EXPECT_FALSE(fs::exists(config_file().string() + ".json5.1.bak"));

  // Another JSON5 text goes to the next free name; the first copy stays as it was.
  const std::string second = "{agents: {defaults: {model: 'c/z'}}, // two\n}";
  write_config(second);
  ASSERT_TRUE(block_on(remove_model("c/z")).ok());
  EXPECT_EQ(read_bytes(kept), first);
  EXPECT_EQ(read_bytes(config_file().string() + ".json5.1.bak"), second);
  // c/z was the primary and no other id is configured to take its place, so the model member is
  // dropped and defaults is left empty.
  EXPECT_EQ(config_text(), "{\n  \"agents\": {\n    \"defaults\": {}\n  }\n}\n");
}

class ToolCommands : public ConfigHome {
 protected:
  // Scripts the openclaw tool: answers are set by the leading words of a command, and the runs are
  // recorded for cli_calls. A command without a set answer succeeds, which the first call in
  // AddModelFallbackRunsTheTool relies on.
  GatewayLayout layout_;
};

TEST_F(ToolCommands, ReadGatewayConfigAtTheReportedPath) {
  const fs::path elsewhere = home() / "elsewhere" / "oc.json";
  write_bytes(elsewhere, R"({"z":1,"a":{"c":2,"b":3}})");
  // The spaces and the line break are deliberate: run_openclaw returns output untrimmed, so the
  // path must be trimmed before it is opened.
  layout_.set_cli_answer("config file", {{"stdout", "  " + elsewhere.string() + "\n"}});
  auto doc = block_on(read_gateway_config());
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->dump(), R"({"a":{"b":3,"c":2},"z":1})");

  // JSON5, as the gateway reads it.
  write_bytes(elsewhere, "{z: 1, /* x */ a: {c: 2, 'b': 3,},}");
  EXPECT_EQ(block_on(read_gateway_config())->dump(), R"({"a":{"b":3,"c":2},"z":1})");

  write_bytes(elsewhere, "{oops");
  auto bad = block_on(read_gateway_config());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(starts_with(bad.error(), "invalid JSON in openclaw config: ")) << bad.error();

  fs::remove(elsewhere);
  EXPECT_EQ(block_on(read_gateway_config()).error(),
            "cannot read " + elsewhere.string() + ": No such file or directory (os error 2)");

  // No answer from the tool: the home path.
  layout_.set_cli_answer("config file", {{"exit", 1}});
  write_config(R"({"k":true})");
  // The file at elsewhere is gone by now, so this answer can only come from the home document.
  EXPECT_EQ(block_on(read_gateway_config())->dump(), R"({"k":true})");
}

TEST_F(ToolCommands, AddModelFallbackRunsTheTool) {
  ASSERT_TRUE(block_on(add_model_fallback("openai/gpt-4o")).ok());
  layout_.set_cli_answer("models fallbacks add",
                         {{"exit", 1}, {"stderr", "Config warnings: x\nError: unknown model\n"}});
  // The warning line is filtered out by run_openclaw, and the command puts its own prefix before
  // what remains.
  EXPECT_EQ(block_on(add_model_fallback("nope/x")).error(), "添加备用模型失败: Error: unknown model");
  // A model id that reads as an option never reaches the tool.
  EXPECT_EQ(block_on(add_model_fallback("--help")).error(),
            "添加备用模型失败: model id may not begin with \"-\": --help");

  auto calls = layout_.cli_calls();
  // Two runs for three requests: the id beginning with a dash was turned down before a process was
  // started.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], Json::parse(R"(["models","fallbacks","add","openai/gpt-4o"])"));
  EXPECT_EQ(calls[0]["stdin"], "null");
  EXPECT_FALSE(fs::exists(config_file()));  // the tool edits the document, not Tolva
}

TEST(NoTool, CommandsThatNeedTheToolSaySo) {
  TempHome home;
  // PATH names only the temporary home, where no openclaw was put. A tool that cannot be found is
  // an error, unlike one that runs and fails, after which read_gateway_config turns to the home
  // path.
  ScopedEnv path("PATH", home.path().string());
  EXPECT_EQ(block_on(read_gateway_config()).error(), "openclaw not found in PATH");
  EXPECT_EQ(block_on(add_model_fallback("a/b")).error(), "openclaw not found in PATH");
}

TEST_F(ToolCommands, ConfigDirFollowsTheHomeDocumentThenTheTool) {
  const std::string bin = (layout_.tolva() / "bin" / "openclaw").string();
  const fs::path elsewhere = home() / "oc" / "openclaw.json";
  layout_.set_cli_answer("config file", {{"stdout", elsewhere.string() + "\n"}});
  EXPECT_EQ(block_on(openclaw_config_dir(bin)).value(), elsewhere.parent_path());
  write_config("{}");
  // The tool would still answer with elsewhere; the home document wins as soon as it exists, even
  // when it is just {}.
  EXPECT_EQ(block_on(openclaw_config_dir(bin)).value(), openclaw_dir());
  fs::remove(config_file());
  // A bare file name would mean something different in each working directory, so it is refused
  // with the answer quoted instead of being resolved.
  layout_.set_cli_answer("config file", {{"stdout", "openclaw.json\n"}});
  EXPECT_EQ(block_on(openclaw_config_dir(bin)).error(),
            "无法确定网关配置文件的位置：openclaw config file 的回答「openclaw.json」不是绝对路径");
}

}  // namespace
}  // namespace tolva::test
