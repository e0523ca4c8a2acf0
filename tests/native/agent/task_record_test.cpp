// The job → TaskItem conversion, from the cases its rules are written with.

#include <gtest/gtest.h>

#include "agent/task_record.hpp"
#include "core/json.hpp"

namespace tolva {
namespace {

// Checks the conversion of one cron job's JSON to a TaskItem against tables of inputs and expected
// fields. Nearly all cases go through convert, which parses the text and passes kNow as the
// current time, so the relative last-run texts don't depend on the machine's clock. The loops
// splice a fragment into a small job, convert it and compare fields, streaming the fragment into
// the failure message. The last test runs whole job lists to fix how positions turn into ids.
constexpr std::uint64_t kNow = 1750000000000;

// An empty optional means the job can't be shown. The index matters only to jobs without a usable
// id, which are named after it: index 3 gives "task_3".
std::optional<TaskItem> convert(const std::string& job_text, std::uint64_t index = 0) {
  return cron_job_to_task_item(Json::parse(job_text), index, kNow);
}

// An empty string in an expected column means the field must be empty, not that it goes unchecked.
struct ScheduleCase {
  const char* schedule;  // the job's "schedule" member as JSON text
  const char* text;
  const char* kind;
  const char* cron_expr;
  const char* at_iso;
};

TEST(TaskRecord, ScheduleTextKindCronExprAndAtIso) {
  const ScheduleCase cases[] = {
      {R"({"kind":"cron","expr":"0 9 * * *"})", "0 9 * * *", "cron", "0 9 * * *", ""},
      {R"({"kind":"cron","expression":"*/5 * * * *"})", "*/5 * * * *", "cron", "*/5 * * * *", ""},
      {R"({"kind":"every","everyMs":3600000})", "每 1 小时", "every", "0 */1 * * *", ""},
      {R"({"kind":"every","everyMs":86400000})", "每 24 小时", "every", "0 0 * * *", ""},
      {R"({"kind":"every","everyMs":172800000})", "每 48 小时", "every", "0 */48 * * *", ""},
      {R"({"kind":"every","everyMs":900000})", "每 15 分钟", "every", "*/15 * * * *", ""},
      {R"({"kind":"every","everyMs":90000})", "每 90 秒", "every", "@every 90000ms", ""},
      {R"({"kind":"every","everyMs":1500})", "每 1 秒", "every", "@every 1500ms", ""},
      {R"({"kind":"every","everyMs":500})", "每 0 秒", "every", "@every 500ms", ""},
      {R"({"kind":"every"})", "every", "every", "", ""},
      {R"({"kind":"every","everyMs":0})", "every", "every", "", ""},
      {R"({"kind":"every","everyMs":-60000})", "every", "every", "", ""},
      {R"({"kind":"every","everyMs":60000.5})", "every", "every", "", ""},
      {R"({"kind":"at","at":"2025-06-01T08:00:00.000Z"})", "2025-06-01T08:00:00.000Z", "at", "",
       "2025-06-01T08:00:00.000Z"},
      {R"({"kind":"at","atMs":1748764800000})", "1748764800000", "at", "", "1748764800000"},
      {R"({"kind":"at","at":5,"atMs":9})", "5", "at", "", "9"},
      {R"({"kind":"at","at":null,"atIso":"x"})", "null", "at", "", ""},
      {R"({"kind":"at","atIso":"2025-01-01"})", "2025-01-01", "at", "", "2025-01-01"},
      {R"("0 8 * * 1")", "0 8 * * 1", "cron", "0 8 * * 1", ""},
      {R"("  0 8 * * 1 ")", "  0 8 * * 1 ", "cron", "  0 8 * * 1 ", ""},
      {R"({"kind":"hourly","everyMs":60000})", R"({"everyMs":60000,"kind":"hourly"})", "hourly", "", ""},
      {R"({"expr":"0 * * * *"})", R"({"expr":"0 * * * *"})", "cron", "", ""},
      {R"({"kind":7,"expr":"x"})", R"({"expr":"x","kind":7})", "cron", "", ""},
  };
  for (const auto& c : cases) {
    // The column is already JSON, so a plain string schedule brings its own quotes.
    auto t = convert(std::string(R"({"schedule":)") + c.schedule + "}");
    // Stops the test here, because the checks below dereference the item.
    ASSERT_TRUE(t) << c.schedule;
    EXPECT_EQ(t->schedule, c.text) << c.schedule;
    EXPECT_EQ(t->schedule_kind, c.kind) << c.schedule;
    EXPECT_EQ(t->cron_expr, c.cron_expr) << c.schedule;
    EXPECT_EQ(t->at_iso, c.at_iso) << c.schedule;
  }
}

TEST(TaskRecord, JobsThatCannotBeShownYieldNothing) {
  for (const char* job : {R"(7)", R"("text")", R"([])", R"({})", R"({"schedule":{"kind":"cron"}})",
                          R"({"schedule":{"kind":"at","at":""}})", R"({"schedule":{"kind":"at","at":"","atMs":1}})",
                          R"({"schedule":{"kind":"cron","expr":null,"expression":"0 * * * *"}})",
                          R"({"schedule":" \t\u3000 "})", R"({"schedule":5})"})
    EXPECT_FALSE(convert(job)) << job;
}

TEST(TaskRecord, FieldsDefaultsAndTheSerialisedOrder) {
  auto t = convert(R"({"schedule":"* * * * *"})", 3);
  ASSERT_TRUE(t);
  // OrderedJson keeps insertion order, so comparing the dumped text fixes the order of the members
  // as well as their values.
  OrderedJson j = *t;
  EXPECT_EQ(j.dump(),
            R"({"id":"task_3","name":"未命名任务","schedule":"* * * * *","scheduleKind":"cron","cronExpr":"* * * * *",)"
            R"("atIso":"","message":"","deliveryChannel":"last","deliveryAccountId":"","deliveryTo":"","enabled":true,)"
            R"("lastRun":"未运行","status":"running","createdAt":0})");

  // Empty strings that are present stay empty; defaults are for missing members. The numeric
  // "message" is passed over for "text", and lastRunAtMs is kNow - 60000, exactly one minute.
  auto full = convert(R"({"id":"j1","name":"","schedule":"x","payload":{"text":"t","message":5},
                           "delivery":{"channel":"","accountId":"a","to":"u"},"enabled":false,
                           "state":{"lastRunAtMs":1749999940000,"lastStatus":"success"},"createdAtMs":42})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "j1");
  EXPECT_EQ(full->name, "");
  EXPECT_EQ(full->message, "t");
  EXPECT_EQ(full->delivery_channel, "");
  EXPECT_EQ(full->delivery_account_id, "a");
  EXPECT_EQ(full->delivery_to, "u");
  EXPECT_FALSE(full->enabled);
  EXPECT_EQ(full->status, "ok");
  EXPECT_EQ(full->last_run, "1 分钟前");
  EXPECT_EQ(full->created_at, 42u);

  // A numeric id is replaced by the one made from the index, but an empty text id is kept.
  EXPECT_EQ(convert(R"({"id":7,"schedule":"x"})", 2)->id, "task_2");
  EXPECT_EQ(convert(R"({"id":"","schedule":"x"})", 2)->id, "");
  EXPECT_EQ(convert(R"({"schedule":"x","payload":{"message":"m","text":"t"}})")->message, "m");
  EXPECT_EQ(convert(R"({"schedule":"x","delivery":"slack"})")->delivery_channel, "last");
  // created_at is unsigned, so a negative time becomes 0 instead of wrapping to a huge value.
  EXPECT_EQ(convert(R"({"schedule":"x","createdAtMs":-1})")->created_at, 0u);
}

// The gateway keeps a task delivered to Tolva as {mode:"none"} in the desktop chat's session;
// it reads back as that channel, so that saving it again writes the same delivery.
TEST(TaskRecord, DeliveryToTolvaReadsBackAsItsChannel) {
  // Both the mode and the session must match; either alone falls back to "last". A channel that is
  // named wins over the pair.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"delivery":{"mode":"none"},"sessionTarget":"session:desktop-chat"})", "tolva"},
      {R"({"delivery":{"mode":"none","to":"u"},"sessionTarget":"session:desktop-chat"})", "tolva"},
      {R"({"delivery":{"mode":"none"},"sessionTarget":"isolated"})", "last"},
      {R"({"delivery":{"mode":"none"}})", "last"},
      {R"({"delivery":{"mode":"announce"},"sessionTarget":"session:desktop-chat"})", "last"},
      {R"({"delivery":{"mode":"none","channel":"feishu"},"sessionTarget":"session:desktop-chat"})", "feishu"},
  };
  for (const auto& [members, channel] : cases) {
    // members + 1 skips the opening brace, so the row's members continue the object begun here and
    // its closing brace ends it. Each row must therefore be a non-empty object.
    auto t = convert(std::string(R"({"schedule":"0 9 * * *",)") + (members + 1));
    ASSERT_TRUE(t) << members;
    EXPECT_EQ(t->delivery_channel, channel) << members;
  }
}

TEST(TaskRecord, StatusWords) {
  // lastRunStatus hides lastStatus whenever it is present, even as a number: 1 beside "ok" still
  // reads as running. Words match by exact case, and anything unrecognised is running.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"lastRunStatus":"ok"})", "ok"},
      {R"({"lastStatus":"success"})", "ok"},
      {R"({"lastRunStatus":"error"})", "failed"},
      {R"({"lastRunStatus":"failed"})", "failed"},
      {R"({"lastStatus":"timeout"})", "failed"},
      {R"({"lastStatus":"cancelled"})", "failed"},
      {R"({"lastRunStatus":"OK"})", "running"},
      {R"({"lastRunStatus":"running"})", "running"},
      {R"({"lastRunStatus":1,"lastStatus":"ok"})", "running"},
      {R"({"lastRunStatus":"error","lastStatus":"ok"})", "failed"},
      {R"({})", "running"},
      {R"("ok")", "running"},
  };
  for (auto [state, want] : cases)
    EXPECT_EQ(convert(std::string(R"({"schedule":"x","state":)") + state + "}")->status, want) << state;
}

TEST(TaskRecord, LastRunText) {
  // Each unit begins at exactly its full length and counts round down: 3599999 ms is 59 minutes,
  // one more is 1 hour. Zero means never run, and a time ahead of the clock reads as just now.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "未运行"},
      {kNow + 3600000, "刚刚"},
      {kNow, "刚刚"},
      {kNow - 59999, "刚刚"},
      {kNow - 60000, "1 分钟前"},
      {kNow - 3599999, "59 分钟前"},
      {kNow - 3600000, "1 小时前"},
      {kNow - 86399999, "23 小时前"},
      {kNow - 86400000, "1 天前"},
      {kNow - 10 * 86400000ull, "10 天前"},
  };
  for (auto [last, want] : cases) {
    auto t = convert(R"({"schedule":"x","state":{"lastRunAtMs":)" + std::to_string(last) + "}}");
    EXPECT_EQ(t->last_run, want) << last;
  }
  // A last run read from the real clock.
  auto t = cron_job_to_task_item(Json::parse(R"({"schedule":"x","state":{"lastRunAtMs":1}})"), 0);
  // Only the ending is compared, since the number of days since 1970 grows with the real date.
  EXPECT_EQ(t->last_run.substr(t->last_run.size() - std::string(" 天前").size()), " 天前");
}

TEST(TaskRecord, ListIndexCountsElementsThatYieldNothing) {
  // Elements 0 and 2 yield no item but still use up their positions, so the survivors are task_1
  // and task_3.
  auto list = task_items_from_jobs(
      Json::parse(R"({"jobs":[5,{"schedule":"x"},{"schedule":{"kind":"cron"}},{"schedule":"y"}]})"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "task_1");
  EXPECT_EQ(list[1].id, "task_3");
  // A "jobs" that isn't an array, or a bare array without the wrapping object, gives an empty
  // list.
  EXPECT_TRUE(task_items_from_jobs(Json::parse(R"({"jobs":{}})")).empty());
  EXPECT_TRUE(task_items_from_jobs(Json::parse(R"([{"schedule":"x"}])")).empty());
}

}  // namespace
}  // namespace tolva
