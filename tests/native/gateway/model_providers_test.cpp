// Providers and credentials: the two documents add_model_provider leaves on disk for each
// kind of provider, the names taken from custom base URLs, the credential file's keeping
// and privacy, configure_model's tool runs and the stored key read back.

#include <gtest/gtest.h>

#include "config_test_util.hpp"
#include "gateway/model_providers.hpp"
#include "gateway_test_util.hpp"

namespace tolva::test {
namespace {

TEST(CustomProviderName, FromTheBaseUrlsHost) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "custom-example"},
      {"http://api.example.com", "custom-example"},
      {"https://www.api.com.cn/x", "custom-www"},  // every part generic: the first one
      {"http://localhost:11434/v1", "custom-localhost:11434"},
      {"http://127.0.0.1:8000/v1", "custom-127"},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", "custom-dashscope"},
      {"api.deepseek.com", "custom-deepseek"},
      // Credentials in the URL stay out of the name.
      {"https://user:s3cret@api.example.com/v1", "custom-example"},
      {"http://tok@localhost:8080", "custom-localhost:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(custom_provider_name(c.url), c.name) << c.url;
}

TEST(ModelConfigArgument, ReadsItsFourKeys) {
  auto c = ModelConfig::from_json_value(Json::parse(R"({"provider":"p","api_key":"k","model":"p/m","extra":1})"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->provider, "p");
  EXPECT_FALSE(c->endpoint);
  EXPECT_EQ(ModelConfig::from_json_value(Json::parse(R"({"provider":"p","apiKey":"k","model":"m"})")).error(),
            "missing field `api_key`");
  EXPECT_FALSE(
      ModelConfig::from_json_value(Json::parse(R"({"provider":"p","api_key":"k","model":"m","endpoint":2})")).ok());
  EXPECT_FALSE(ModelConfig::from_json_value(Json::array()).ok());
}

class AddModelProvider : public ConfigHome {
 protected:
  Result<void> add(std::string provider, std::string key, std::vector<std::string> models,
                   std::optional<std::string> base = std::nullopt, std::optional<std::string> api_type = std::nullopt) {
    return block_on(add_model_provider(gateway_.fn(), std::move(provider), std::move(key), std::move(models),
                                       std::move(base), std::nullopt, std::move(api_type)));
  }
  RecordingNotifier gateway_;
};

TEST_F(AddModelProvider, CustomProviderGoldenDocuments) {
  write_config(R"({"gateway":{"auth":{"token":"t"}},"agents":{"defaults":{"models":{"old/m":{"alias":"o"}}}}})");
  ASSERT_TRUE(add("custom", "sk-live", {"m1", "m2"}, "https://api.example.com/v1/").ok());

  const std::string entry_m1 =
      R"({"compat":{"supportsUsageInStreaming":true},"contextWindow":131072,"cost":{"input":0,"output":0},"id":"m1","input":["text"],"maxTokens":65536,"name":"m1","reasoning":false})";
  const std::string expected = R"({
  "agents": {
    "defaults": {
      "model": "custom-example/m1",
      "models": {
        "custom-example/m1": {},
        "custom-example/m2": {},
        "old/m": {
          "alias": "o"
        }
      }
    }
  },
  "auth": {
    "profiles": {
      "custom-example:default": {
        "mode": "api_key",
        "provider": "custom-example"
      }
    }
  },
  "gateway": {
    "auth": {
      "token": "t"
    }
  },
  "models": {
    "providers": {
      "custom-example": {
        "api": "openai-completions",
        "baseUrl": "https://api.example.com/v1/",
        "models": [
          {
            "compat": {
              "supportsUsageInStreaming": true
            },
            "contextWindow": 131072,
            "cost": {
              "input": 0,
              "output": 0
            },
            "id": "m1",
            "input": [
              "text"
            ],
            "maxTokens": 65536,
            "name": "m1",
            "reasoning": false
          },
          {
            "compat": {
              "supportsUsageInStreaming": true
            },
            "contextWindow": 131072,
            "cost": {
              "input": 0,
              "output": 0
            },
            "id": "m2",
            "input": [
              "text"
            ],
            "maxTokens": 65536,
            "name": "m2",
            "reasoning": false
          }
        ]
      }
    }
  }
}
)";
  EXPECT_EQ(config_text(), expected);
  EXPECT_EQ(Json::parse(config_text())["models"]["providers"]["custom-example"]["models"][0].dump(), entry_m1);
  EXPECT_EQ(auth_text(), R"({
  "profiles": {
    "custom-example:default": {
      "key": "sk-live",
      "provider": "custom-example",
      "type": "api_key"
    }
  },
  "usageStats": {},
  "version": 1
}
)");
  // The credential is private, and so are the folders made for it.
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_EQ(mode_of(auth_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(openclaw_dir() / "agents"), 0700u);

  // The gateway is handed exactly the text on disk, without its final line feed.
  auto calls = gateway_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "config.apply");
  EXPECT_EQ(calls[0].second, Json({{"raw", expected.substr(0, expected.size() - 1)}}));
}

TEST_F(AddModelProvider, CustomProviderBranches) {
  // A named custom provider keeps its name whatever the URL; a blank key needs none; an
  // api type other than exactly "anthropic" is OpenAI's; no models leave agents alone.
  ASSERT_TRUE(add("custom-mine", "   ", {}, "http://127.0.0.1:9/v1", "Anthropic").ok());
  auto doc = Json::parse(config_text());
  EXPECT_EQ(doc["models"]["providers"]["custom-mine"],
            Json::parse(R"({"api":"openai-completions","baseUrl":"http://127.0.0.1:9/v1","models":[]})"));
  EXPECT_FALSE(doc.contains("agents"));
  EXPECT_EQ(Json::parse(auth_text())["profiles"]["custom-mine:default"]["key"], "no-key-needed");

  ASSERT_TRUE(add("custom", "k", {"claude"}, "https://api.anthropic-proxy.dev", "anthropic").ok());
  doc = Json::parse(config_text());
  EXPECT_EQ(doc["models"]["providers"]["custom-anthropic-proxy"]["api"], "anthropic-messages");
  EXPECT_EQ(doc["agents"]["defaults"]["model"], "custom-anthropic-proxy/claude");

  // Without a base URL nothing changes, but the document is still rewritten and applied.
  write_config(R"({"b":1,"a":2})");
  const std::string auth_before = auth_text();
  ASSERT_TRUE(add("custom", "k", {"x"}).ok());
  EXPECT_EQ(config_text(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  EXPECT_EQ(auth_text(), auth_before);
  EXPECT_EQ(gateway_.calls().back().second, Json({{"raw", "{\n  \"a\": 2,\n  \"b\": 1\n}"}}));

  // A base URL the gateway could not use is refused before anything is written.
  for (const char* url : {"ftp://host/v1", "file:///etc/passwd", "-x", "", "https://"}) {
    auto r = add("custom", "k", {"x"}, url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "只允许 http/https 链接");
  }
  EXPECT_EQ(config_text(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  EXPECT_EQ(auth_text(), auth_before);
}

TEST_F(AddModelProvider, KnownProviderKeepsExistingModelsAndProfiles) {
  write_auth(R"({"version":3,"profiles":{"openai:default":{"type":"api_key","provider":"openai","key":"old"},
                 "anthropic:default":{"type":"token","token":"tt"}},"usageStats":{"anthropic:default":{"lastUsed":5}},"extra":true})");
  write_config(R"({"agents":{"defaults":{"models":{"openai/gpt-4o":{"alias":"four"},"openai/o3":null}}}})");
  ASSERT_TRUE(add("openai", "", {"openai/o3", "openai/gpt-4o", "openai/new"}).ok());
  EXPECT_EQ(config_text(), doc_text(R"({"agents":{"defaults":{"model":"openai/o3","models":{
      "openai/gpt-4o":{"alias":"four"},"openai/new":{},"openai/o3":{}}}},
      "auth":{"profiles":{"openai:default":{"mode":"api_key","provider":"openai"}}}})"));
  // The profile is replaced whole (an empty key is stored as given); the rest stays.
  EXPECT_EQ(auth_text(), doc_text(R"({"extra":true,"profiles":{
      "anthropic:default":{"token":"tt","type":"token"},
      "openai:default":{"key":"","provider":"openai","type":"api_key"}},
      "usageStats":{"anthropic:default":{"lastUsed":5}},"version":3})"));
}

TEST_F(AddModelProvider, MinimaxKeysThatWantTheAnthropicEndpoint) {
  ScopedEnv url("TOLVA_MINIMAX_URL", "https://minimax.test/");
  ScopedEnv prefix("TOLVA_MINIMAX_KEY_PREFIX", "mmx-a-");
  struct Case {
    const char* name;
    const char* before;
    const char* key;
    const char* models_after;  // the top-level models member afterwards; nullptr: absent
  };
  const Case cases[] = {
      {"prefix: the endpoint is written", "{}", "mmx-a-123",
       R"({"providers":{"minimax":{"baseUrl":"https://minimax.test/anthropic","models":[]}}})"},
      {"a key without the prefix writes no entry", "{}", "other-123", nullptr},
      {"the prefix alone is long enough", "{}", "mmx-a-",
       R"({"providers":{"minimax":{"baseUrl":"https://minimax.test/anthropic","models":[]}}})"},
      {"an existing text baseUrl stays", R"({"models":{"providers":{"minimax":{"baseUrl":"https://mine","api":"x"}}}})",
       "mmx-a-1", R"({"providers":{"minimax":{"api":"x","baseUrl":"https://mine"}}})"},
      {"values of other types are replaced, models kept when a list",
       R"({"models":{"mode":"merge","providers":{"minimax":{"baseUrl":5,"models":[{"id":"m"}]}}}})", "mmx-a-1",
       R"({"mode":"merge","providers":{"minimax":{"baseUrl":"https://minimax.test/anthropic","models":[{"id":"m"}]}}})"},
      {"a top-level models that is no object is replaced", R"({"models":"junk"})", "mmx-a-1",
       R"({"providers":{"minimax":{"baseUrl":"https://minimax.test/anthropic","models":[]}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.before);
    ASSERT_TRUE(add("minimax", c.key, {"minimax/MiniMax-M2"}).ok());
    auto doc = Json::parse(config_text());
    if (c.models_after)
      EXPECT_EQ(doc["models"], Json::parse(c.models_after));
    else
      EXPECT_FALSE(doc.contains("models"));
    EXPECT_EQ(doc["agents"]["defaults"]["model"], "minimax/MiniMax-M2");
  }
  // minimax-cn is not minimax.
  write_config("{}");
  ASSERT_TRUE(add("minimax-cn", "mmx-a-1", {}).ok());
  EXPECT_FALSE(Json::parse(config_text()).contains("models"));
}

TEST_F(AddModelProvider, DocumentsThatCannotBeEditedAreLeftAlone) {
  // A credential file that does not parse is kept, and so is everything else.
  write_auth("{\"profiles\": {\"a:default\": ");
  write_config(R"({"keep":1})");
  auto r = add("openai", "k", {"openai/x"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "cannot read auth-profiles.json: ")) << r.error();
  EXPECT_EQ(auth_text(), "{\"profiles\": {\"a:default\": ");
  EXPECT_EQ(config_text(), R"({"keep":1})");
  EXPECT_TRUE(gateway_.calls().empty());

  // A configuration document cut short is not replaced, and no key is written for it.
  fs::remove(auth_file());
  write_config("// mine\n{");
  ASSERT_FALSE(add("custom", "k", {"m"}, "http://localhost:1").ok());
  EXPECT_EQ(config_text(), "// mine\n{");
  EXPECT_FALSE(fs::exists(auth_file()));

  // One with comments, which the gateway reads, is edited; its text is kept beside it.
  write_config("// mine\n{keep: 1,}");
  ASSERT_TRUE(add("openai", "k", {"openai/x"}).ok());
  EXPECT_EQ(read_bytes(config_file().string() + ".json5.bak"), "// mine\n{keep: 1,}");
  EXPECT_EQ(Json::parse(config_text())["keep"], 1);
  EXPECT_EQ(Json::parse(auth_text())["profiles"]["openai:default"]["key"], "k");
  fs::remove(auth_file());

  // A container in the way fails the edit before the key is stored.
  write_config(R"({"auth":"x"})");
  EXPECT_EQ(add("openai", "k", {}).error(), "cannot edit config: auth is not an object");
  EXPECT_FALSE(fs::exists(auth_file()));

  // No ~/.openclaw at all: storing the key makes the folder, privately, and the document
  // follows.
  fs::remove_all(openclaw_dir());
  ASSERT_TRUE(add("openai", "k", {}).ok());
  EXPECT_EQ(mode_of(openclaw_dir()), 0700u);
  EXPECT_EQ(Json::parse(auth_text())["profiles"]["openai:default"]["key"], "k");
  EXPECT_EQ(config_text(),
            doc_text(R"({"auth":{"profiles":{"openai:default":{"mode":"api_key","provider":"openai"}}}})"));
}

using ProviderApiKey = ConfigHome;

TEST_F(ProviderApiKey, KeyOrTokenOfTheProviderOrItsBase) {
  EXPECT_EQ(get_provider_api_key("openai").value(), Json(nullptr));  // no file
  write_auth(R"({"profiles":{"minimax:default":{"key":"mk"},"kimi:default":{"key":"","token":"tok"},
                 "empty:default":{"key":""},"x-y:default":{"key":"own"},"x:default":{"key":"base"}}})");
  struct Case {
    const char* provider;
    Json expected;
  };
  const Case cases[] = {
      {"minimax-cn", "mk"}, {"minimax", "mk"},    {"kimi", "tok"}, {"empty", nullptr},
      {"x-y", "own"},       {"missing", nullptr}, {"x-z", "base"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_provider_api_key(c.provider).value(), c.expected) << c.provider;

  for (const char* text : {"not json", "[]", R"({"profiles":[]})"}) {
    write_auth(text);
    EXPECT_EQ(get_provider_api_key("minimax").value(), Json(nullptr)) << text;
  }
  fs::remove(auth_file());
  fs::create_directories(auth_file());  // exists, cannot be read as a file
  auto r = get_provider_api_key("minimax");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(starts_with(r.error(), "read auth-profiles: ")) << r.error();
}

class ConfigureModel : public ConfigHome {
 protected:
  GatewayLayout layout_;
};

TEST_F(ConfigureModel, WritesTheModelRunsTheToolAndStoresTheKey) {
  const fs::path elsewhere = home() / "gw" / "openclaw.json";
  fs::create_directories(elsewhere.parent_path());
  fs::remove_all(openclaw_dir());
  layout_.set_cli_answer("config file", {{"stdout", elsewhere.string() + "\n"}});

  ModelConfig c{"custom", "sk-1", "custom/m", std::string("https://up.example/v1")};
  auto r = block_on(configure_model(c));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(elsewhere), doc_text(R"({"agents":{"defaults":{"model":"custom/m"}}})"));
  auto calls = layout_.cli_calls();
  // config file, profile, endpoint; the folder comes from the answer already given, since
  // neither the tool nor the path it named changed.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["argv"],
            Json::parse(
                R"(["config","set","auth.profiles.custom:default","{\"provider\":\"custom\",\"mode\":\"api_key\"}"])"));
  EXPECT_EQ(calls[2]["argv"], Json::parse(R"(["config","set","gateway.upstream.baseUrl","https://up.example/v1"])"));
  EXPECT_EQ(Json::parse(read_bytes(elsewhere.parent_path() /
                                   "agents/main/agent/auth-profiles.json"))["profiles"]["custom:default"],
            Json::parse(R"({"key":"sk-1","provider":"custom","type":"api_key"})"));

  // Only the provider "custom" uses the endpoint.
  ModelConfig other{"openai", "sk-2", "openai/x", std::string("https://ignored")};
  ASSERT_TRUE(block_on(configure_model(other)).ok());
  for (const auto& call : layout_.cli_calls()) EXPECT_EQ(call["argv"].dump().find("ignored"), std::string::npos);
}

// A line from the tool that is no path is no place to write: the model goes nowhere, no file
// appears in the working folder, and the reply says why.
TEST_F(ConfigureModel, AnAnswerThatIsNoPathWritesNothing) {
  const fs::path work = home() / "work";
  fs::create_directories(work);
  const fs::path was = fs::current_path();
  fs::current_path(work);
  write_config("{}");
  for (const char* answer : {"Config file: none yet", "openclaw.json", "/etc/openclaw.json"}) {
    // The home document would be the tool's folder; without it the tool's answer decides.
    fs::remove(config_file());
    layout_.set_cli_answer("config file", {{"stdout", std::string(answer) + "\n"}});
    auto r = block_on(configure_model({"p", "k", "p/m", std::nullopt}));
    ASSERT_FALSE(r.ok()) << answer;
    EXPECT_NE(r.error().find(std::string("「") + answer + "」"), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_empty(work)) << answer;
    EXPECT_FALSE(fs::exists(config_file())) << answer;
  }
  fs::current_path(was);
  for (const auto& call : layout_.cli_calls()) EXPECT_EQ(call["argv"], Json::parse(R"(["config","file"])"));
}

TEST_F(ConfigureModel, FailuresNameTheStep) {
  layout_.set_cli_answer("config set auth.profiles.p:default", {{"exit", 1}, {"stderr", "bad path\n"}});
  EXPECT_EQ(block_on(configure_model({"p", "k", "p/m", std::nullopt})).error(), "写入 auth profile 失败: bad path");
  layout_.set_cli_answer("config set gateway.upstream.baseUrl", {{"exit", 2}, {"stderr", "no such key\n"}});
  EXPECT_EQ(block_on(configure_model({"custom", "k", "c/m", std::string("http://x")})).error(),
            "写入 endpoint 失败: no such key");
  EXPECT_EQ(block_on(configure_model({"custom", "k", "c/m", std::string("--help")})).error(),
            "写入 endpoint 失败: 只允许 http/https 链接");
  EXPECT_EQ(layout_.cli_calls().back()["argv"][2], "auth.profiles.custom:default");  // the bad endpoint never ran

  fs::remove_all(openclaw_dir());
  auto r = block_on(configure_model({"p", "k", "p/m", std::nullopt}));
  EXPECT_EQ(r.error(), "写入模型配置失败: No such file or directory (os error 2)");

  ScopedEnv path("PATH", home().string());
  fs::remove(layout_.tolva() / "bin" / "openclaw");
  EXPECT_EQ(block_on(configure_model({"p", "k", "p/m", std::nullopt})).error(), "openclaw 未安装");
}

}  // namespace
}  // namespace tolva::test
