// The studio task table on a real database file: a full task saved and
// loaded back unchanged, the upsert that keeps creation time, platform and
// counts, the list order, the substitutes for stored values that cannot be
// read, an old table brought to twenty columns, and the save of a loaded
// task that never re-creates a deleted one nor overwrites a newer save.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "db/schema/image_studio_tables.h"
#include "image_studio/full_task.h"
#include "image_studio/studio_task_table.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

using testing::full_task;
using testing::kFullTaskText;

// Each test gets its own temporary folder and database file. Tests mostly write through db_ and
// read through a second connection to the same file, so a check sees what reached the file and not
// state kept by the writing connection.
class StudioTaskTable : public ::testing::Test {
 protected:
  void SetUp() override { lumora::testing::open_schema_database(path(), db_); }

  std::filesystem::path path() const { return dir_.path() / "studio.sqlite3"; }

  // The helper returns void because ASSERT_TRUE needs that. A failed save leaves only this helper
  // and the calling test runs on, so the checks after it may fail as well.
  void save(const ImageStudioTask& task) {
    auto saved = save_image_studio_task(db_, task);
    ASSERT_TRUE(saved) << saved.error();
  }

  // The task as another connection loads it.
  std::optional<ImageStudioTask> load_elsewhere(std::string_view id) {
    // Opened afresh on each call and closed on return, so it sees just what db_ has committed and
    // holds nothing open when the test writes again.
    db::DbConnection other = lumora::testing::open_file(path());
    auto loaded = load_image_studio_task(other, id);
    EXPECT_TRUE(loaded) << loaded.error();
    // A failed load and an unknown id both come back as nullopt. The EXPECT above tells them
    // apart, since it records a failure for the first and passes for the second.
    return loaded ? *loaded : std::nullopt;
  }

  std::string count_rows() { return lumora::testing::dump_joined_rows(db_, "SELECT count(*) FROM image_studio_tasks"); }

  // Declared before db_ on purpose: members are destroyed in reverse order, so the connection goes
  // before the folder that holds its file.
  lumora::testing::TempDir dir_;
  db::DbConnection db_;
};

// Every path a task names is written down against the home's asset folder:
// below it relative, outside it whole (as is a path of where the home stood
// before); loaded, each stands where today's home has it, an old absolute
// path by its part below the folder.
TEST_F(StudioTaskTable, PathsBelowTheAssetFolderAreStoredRelativeAndLoadedAsTheyStandToday) {
  // None of the files named in this test is created. The paths are turned relative and back as
  // text, so a missing picture does not change how its path is stored.
  const std::filesystem::path assets = dir_.path() / "home" / "listing-assets";
  // A sibling of the home folder, so it shares a prefix with the assets but does not lie below
  // them. It has to be stored whole and come back the same even when the home has moved.
  const std::string outside = (dir_.path() / "seller" / "cup.png").string();
  ImageStudioTask task = full_task();
  task.source_image_path = outside;
  task.source_images = {{.path = (assets / "references" / "side.png").string(), .angle = "side"}};
  task.knowledge.materials = {
      {.angle = "side", .kind = "侧面", .local_path = (assets / "references" / "side.png").string()}};
  task.sample_asset =
      ImageStudioAsset{.kind = "main", .index = 1, .output_path = (assets / "generated" / "m.png").string()};
  // This path is not below today's folder, so the save leaves it as it is. It does contain a
  // folder named listing-assets, and the load uses the part after that name to place it in the
  // current home.
  task.remaining_assets = {
      ImageStudioAsset{.kind = "scene", .index = 2, .output_path = "/old/place/listing-assets/generated/s.png"}};
  auto saved = save_image_studio_task(db_, task, nullptr, assets);
  ASSERT_TRUE(saved) << saved.error();

  // Reads the raw columns, because a load would already have turned the paths back and could hide
  // a wrong stored form. Each of the five values comes from a different column, so one place that
  // skips the conversion shows up.
  EXPECT_EQ(lumora::testing::dump_joined_rows(
                db_, "SELECT source_image_path, json_extract(source_images_json, '$[0].path'), "
                     "json_extract(knowledge_json, '$.materials[0].localPath'), "
                     "json_extract(sample_asset_json, '$.outputPath'), "
                     "json_extract(remaining_assets_json, '$[0].outputPath') FROM image_studio_tasks"),
            outside + "|references/side.png|references/side.png|generated/m.png|"
                      "/old/place/listing-assets/generated/s.png\n");

  // A different folder from the one used for the save, as after a move. The stored
  // "references/side.png" must now load as moved/listing-assets/references/side.png; a path kept
  // from the save would still point below home.
  const std::filesystem::path today = dir_.path() / "moved" / "listing-assets";
  db::DbConnection other = lumora::testing::open_file(path());
  auto loaded = load_image_studio_task(other, task.id, today);
  ASSERT_TRUE(loaded && *loaded);
  const ImageStudioTask& read = **loaded;
  EXPECT_EQ(read.source_image_path, outside);
  EXPECT_EQ(read.source_images[0].path, (today / "references" / "side.png").string());
  EXPECT_EQ(read.knowledge.materials[0].local_path, (today / "references" / "side.png").string());
  EXPECT_EQ(read.sample_asset->output_path, (today / "generated" / "m.png").string());
  EXPECT_EQ(read.remaining_assets[0].output_path, (today / "generated" / "s.png").string());
}

TEST_F(StudioTaskTable, AFullTaskIsLoadedBackAsItWasSaved) {
  save(full_task());
  const auto loaded = load_elsewhere(full_task().id);
  ASSERT_TRUE(loaded);
  // The text comparison pins key order and spelling against a fixed literal. The member comparison
  // after it catches a difference that the text form might not show.
  EXPECT_EQ(image_studio_task_text(*loaded), kFullTaskText);
  EXPECT_EQ(*loaded, full_task());
  // The columns hold the members' own texts.
  EXPECT_EQ(lumora::testing::dump_joined_rows(db_, "SELECT counts_json, missing_angles_json, status, sample_confirmed "
                                                   "FROM image_studio_tasks"),
            R"({"main":5,"scene":2,"selling":1,"detail":2,"sku":1}|["back","side"]|SAMPLE_REVIEW|0)"
            "\n");
  // An unknown id is no error for the plain load, which succeeds without a task. The require
  // variant turns the same absence into an error with a message.
  EXPECT_FALSE(load_elsewhere("image-studio-unknown").has_value());
  auto required = require_image_studio_task(db_, "image-studio-unknown");
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), "商品图片任务不存在");
  EXPECT_EQ(require_image_studio_task(db_, full_task().id).value(), full_task());
}

TEST_F(StudioTaskTable, TheUpsertKeepsCreationTimePlatformAndCounts) {
  save(full_task());
  // Keeps the id of the saved task, so the second save meets the existing row instead of adding
  // one.
  ImageStudioTask later = full_task();
  later.store_id = "s2";
  later.platform = "京东";
  later.counts = {.main = 1, .scene = 1, .selling = 1, .detail = 1, .sku = 1};
  later.created_at = "2027-01-01T00:00:00+00:00";
  later.updated_at = "2027-01-01T00:00:01+00:00";
  later.status = ImageStudioStatus::kCompleted;
  // Emptied members matter here: the upsert must write the empty plan and absent facts over the
  // stored ones, not treat them as "unchanged".
  later.plan.clear();
  later.facts.reset();
  later.error = "两张图片未生成";
  save(later);

  const auto loaded = load_elsewhere(later.id);
  ASSERT_TRUE(loaded);
  // Starts from the later task and puts back just the three kept members. Everything else, the new
  // store id included, therefore has to come from the second save.
  ImageStudioTask expected = later;
  expected.platform = full_task().platform;
  expected.counts = full_task().counts;
  expected.created_at = full_task().created_at;
  EXPECT_EQ(image_studio_task_text(*loaded), image_studio_task_text(expected));
}

TEST_F(StudioTaskTable, TheListIsNewestFirstWithTiesByIdAndDeleteRemovesOneRow) {
  auto listed_ids = [&] {
    auto listed = get_image_studio_tasks(db_);
    EXPECT_TRUE(listed) << listed.error();
    std::string ids;
    // A failed listing counts as an empty list here, so the text is "" and the EXPECT above
    // carries the reason. Each id is followed by a space, which is why the expected texts end in
    // one.
    for (const ImageStudioTask& task : listed.value_or(std::vector<ImageStudioTask>{})) ids += task.id + " ";
    return ids;
  };
  EXPECT_EQ(listed_ids(), "");
  const struct {
    std::string_view id;
    std::string_view updated_at;
  } tasks[] = {{"image-studio-b", "2026-01-01T00:00:02+00:00"},
               {"image-studio-c", "2026-01-01T00:00:01+00:00"},
               {"image-studio-a", "2026-01-01T00:00:02+00:00"},
               {"image-studio-d", "2026-01-01T00:00:03.5+00:00"}};
  // Saved in the order b, c, a, d, which matches neither the expected order nor its reverse. Tasks
  // a and b share second 02 and fall back to ascending id; d at 03.5 comes first, so a time with a
  // fraction must sort after whole seconds before it.
  for (const auto& row : tasks) {
    ImageStudioTask task = full_task();
    task.id = std::string(row.id);
    task.updated_at = std::string(row.updated_at);
    save(task);
  }
  EXPECT_EQ(listed_ids(), "image-studio-d image-studio-a image-studio-b image-studio-c ");

  ASSERT_TRUE(delete_image_studio_task_row(db_, "image-studio-a"));
  // Deleting an id that has no row succeeds and changes nothing, so a caller cannot learn from the
  // result whether a row was there.
  ASSERT_TRUE(delete_image_studio_task_row(db_, "image-studio-unknown"));
  EXPECT_EQ(listed_ids(), "image-studio-d image-studio-b image-studio-c ");

  auto text = image_studio_tasks_to_json(get_image_studio_tasks(db_).value());
  ASSERT_TRUE(text);
  auto parsed = json::parse(*text);
  ASSERT_TRUE(parsed && parsed->is_array()) << *text;
  EXPECT_EQ(parsed->as_array().size(), 3u);
  EXPECT_TRUE(text->starts_with(R"([{"id":"image-studio-d","storeId":"s1")")) << *text;
}

// A stored column value and what its field then holds (compared as parsed
// JSON, so key order does not matter here; the writer's order is tested
// with the full task).
struct StoredValueCase {
  std::string_view column;
  // Pasted unchanged into the UPDATE, so text needs its own quotes, while 5, 1.5 and NULL reach
  // the column as non-text values.
  std::string_view stored;  // SQL literal
  // A top-level key of the task's JSON text. It must exist there, because the lookup result is
  // dereferenced without a check.
  std::string_view key;
  std::string_view expected;
};

// Status names match by exact case. How far a bad value spreads differs by column: one incomplete
// plan item empties the whole plan, one incomplete material empties all knowledge, and counts
// without "sku" fall back to 5, 2, 1, 2, 1 although the other four were given. Remaining assets
// and source images instead keep an incomplete entry and fill its gaps. Complete counts are taken
// as stored, zero included.
const StoredValueCase kStoredValueCases[] = {
    {"status", "'completed'", "status", R"("FAILED")"},
    {"status", "'Planning'", "status", R"("FAILED")"},
    {"status", "''", "status", R"("FAILED")"},
    {"status", "'FAILED'", "status", R"("FAILED")"},
    {"status", "'BATCH_GENERATING'", "status", R"("BATCH_GENERATING")"},
    {"facts_json", "'null'", "facts", "null"},
    {"facts_json", "'{\"productName\":'", "facts", "null"},
    {"plan_json", "'null'", "plan", "[]"},
    {"plan_json",
     R"('[{"index":1,"kind":"main","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
     R"("supportingCopy":"c","aspectRatio":"1:1","status":"PLANNED"},{"index":2,"kind":"main"},)"
     R"({"index":3,"kind":"main","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
     R"("supportingCopy":"c","aspectRatio":"1:1","status":"PLANNED"}]')",
     "plan", "[]"},
    {"sample_asset_json", R"('{"kind":"main"}')", "sampleAsset", "null"},
    {"remaining_assets_json", R"('[{"kind":"main","index":3}]')", "remainingAssets",
     R"([{"kind":"main","index":3,"assetRef":null,"outputPath":null,"quality":null,"error":null,)"
     R"("confirmed":false,"provenance":"","sourceLabel":"","consistencyNote":null}])"},
    {"remaining_assets_json", "'{}'", "remainingAssets", "[]"},
    {"source_images_json", "'[{}]'", "sourceImages",
     R"([{"path":null,"assetRef":null,"angle":"","rightsConfirmed":false,"source":"","sourceDomain":null}])"},
    {"missing_angles_json", "'[\"back\",1]'", "missingAngles", "[]"},
    {"sample_confirmed", "2", "sampleConfirmed", "true"},
    {"sample_confirmed", "'yes'", "sampleConfirmed", "false"},
    {"sample_confirmed", "1.5", "sampleConfirmed", "false"},
    {"counts_json", "'{}'", "counts", R"({"main":5,"scene":2,"selling":1,"detail":2,"sku":1})"},
    {"counts_json", R"('{"main":1,"scene":1,"selling":1,"detail":1}')", "counts",
     R"({"main":5,"scene":2,"selling":1,"detail":2,"sku":1})"},
    {"counts_json", R"('{"main":3,"scene":0,"selling":6,"detail":10,"sku":6}')", "counts",
     R"({"main":3,"scene":0,"selling":6,"detail":10,"sku":6})"},
    {"knowledge_json", "5", "knowledge",
     R"({"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{},"researchNote":"",)"
     R"("researchedAt":null})"},
    {"knowledge_json",
     R"('{"identitySource":"实拍图识别 + 客户确认","materials":[{"angle":"side","kind":"整机实拍",)"
     R"("provenance":"Official","sourceLabel":"x"}]}')",
     "knowledge",
     R"({"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{},"researchNote":"",)"
     R"("researchedAt":null})"},
    {"plan_note", "NULL", "planNote", "null"},
};

TEST_F(StudioTaskTable, StoredValuesThatCannotBeReadTakeTheirSubstitutes) {
  for (const StoredValueCase& row : kStoredValueCases) {
    save(full_task());
    lumora::testing::exec(db_, "UPDATE image_studio_tasks SET " + std::string(row.column) + " = " +
                                   std::string(row.stored));
    const auto loaded = load_elsewhere(full_task().id);
    ASSERT_TRUE(loaded) << row.column << " = " << row.stored;
    const auto written = json::parse(image_studio_task_text(*loaded));
    ASSERT_TRUE(written);
    const auto expected = json::parse(row.expected);
    ASSERT_TRUE(expected) << row.expected;
    EXPECT_EQ(json::to_text(*written->find(row.key)), json::to_text(*expected)) << row.column << " = " << row.stored;
    // The row must go before the next case. The upsert keeps stored counts, so saving over a row
    // with a damaged counts_json would leave the damage in place and spoil the following cases.
    ASSERT_TRUE(delete_image_studio_task_row(db_, full_task().id));
  }
}

TEST_F(StudioTaskTable, AColumnThatIsNotItsTypeFailsTheLoadAndTheWholeList) {
  save(full_task());
  ImageStudioTask other = full_task();
  other.id = "image-studio-other";
  save(other);
  // A blob in a text column is a different matter from unreadable JSON: no substitute is taken,
  // and the load reports an error.
  lumora::testing::exec(db_, "UPDATE image_studio_tasks SET product_name = X'00ff' WHERE id = 'image-studio-other'");

  auto loaded = load_image_studio_task(db_, other.id);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().empty());
  auto listed = get_image_studio_tasks(db_);
  ASSERT_FALSE(listed);
  // One bad row fails the entire list with the same error as loading that row alone; the list does
  // not skip it.
  EXPECT_EQ(listed.error(), loaded.error());
  EXPECT_TRUE(load_image_studio_task(db_, full_task().id).value().has_value()) << "the other row still loads";
}

TEST_F(StudioTaskTable, AnOldTableGainsTheLaterColumnsAndItsRowsReadWithTheirDefaults) {
  db::DbConnection old = lumora::testing::open_file(dir_.path() / "old.sqlite3");
  // This table has thirteen columns. The seven to be added are platform, source_images_json,
  // sample_confirmed, missing_angles_json, counts_json, knowledge_json and plan_note. The inserted
  // row names none of them, so their values after the upgrade come from the defaults.
  lumora::testing::exec(old, R"sql(
CREATE TABLE image_studio_tasks (
  id TEXT PRIMARY KEY, store_id TEXT NOT NULL, product_name TEXT NOT NULL, source_image_path TEXT,
  source_image_ref TEXT, facts_json TEXT NOT NULL DEFAULT 'null', plan_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL, sample_asset_json TEXT NOT NULL DEFAULT 'null',
  remaining_assets_json TEXT NOT NULL DEFAULT '[]', error TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
INSERT INTO image_studio_tasks (id, store_id, product_name, status, created_at, updated_at)
VALUES ('image-studio-old', 's1', '旧任务', 'PLANNING', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00');
)sql");
  // The removal records every opened home has (a task of a removed store
  // reads as gone).
  lumora::testing::exec(old, "CREATE TABLE store_purges (store_id TEXT PRIMARY KEY, removed_at TEXT NOT NULL)");
  ASSERT_TRUE(db::ensure_image_studio_schema(old));
  // The upgrade must be repeatable, since SQLite rejects adding a column that already exists. The
  // count of twenty is read after both runs.
  ASSERT_TRUE(db::ensure_image_studio_schema(old)) << "a second start reports nothing";
  EXPECT_EQ(lumora::testing::dump_joined_rows(old, "SELECT count(*) FROM pragma_table_info('image_studio_tasks')"),
            "20\n");

  auto loaded = load_image_studio_task(old, "image-studio-old");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "no row" : loaded.error());
  EXPECT_EQ(image_studio_task_text(**loaded),
            R"({"id":"image-studio-old","storeId":"s1","platform":"","productName":"旧任务","sourceImagePath":null,)"
            R"("sourceImageRef":null,"sourceImages":[],"facts":null,"plan":[],"status":"PLANNING",)"
            R"("sampleAsset":null,"sampleConfirmed":false,"remainingAssets":[],"missingAngles":[],)"
            R"("counts":{"main":5,"scene":2,"selling":1,"detail":2,"sku":1},)"
            R"("knowledge":{"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{},)"
            R"("researchNote":"","researchedAt":null},"planNote":null,"error":null,)"
            R"("createdAt":"2025-01-01T00:00:00+00:00","updatedAt":"2025-01-01T00:00:00+00:00"})");
}

// What happens to the row between a step's load and its save.
struct LoadedSaveCase {
  std::string_view name;
  // Runs on a second connection, after the step's load and before its save. An ASSERT inside it
  // leaves just the callback, and the loop goes on to the save.
  std::function<void(db::DbConnection&)> meanwhile;
  std::string_view refusal;  // empty: the save goes through
  std::string_view rows_after;  // status and updated_at of the task's rows
};

TEST_F(StudioTaskTable, ASavedStepWritesOnlyTheRowItLoaded) {
  const std::string id = full_task().id;
  const LoadedSaveCase cases[] = {
      {"nothing", [](db::DbConnection&) {}, "", "COMPLETED|2026-02-01T00:00:00+00:00\n"},
      {"another step saved",
       [&](db::DbConnection& other) {
         ImageStudioTask newer = full_task();
         newer.status = ImageStudioStatus::kBlocked;
         // Earlier than the 2026-02-01 the step is about to write, yet the step is still refused.
         // What counts is that the row's time no longer equals the loaded one, not which of the
         // two is later.
         newer.updated_at = "2026-01-15T00:00:00+00:00";
         ASSERT_TRUE(save_image_studio_task(other, newer));
       },
       kStudioTaskChanged, "BLOCKED|2026-01-15T00:00:00+00:00\n"},
      {"the seller deleted the task",
       [&](db::DbConnection& other) { ASSERT_TRUE(delete_image_studio_task_row(other, id)); }, kStudioTaskMissing,
       ""},
  };
  for (const LoadedSaveCase& row : cases) {
    save(full_task());
    const ImageStudioTask loaded = load_image_studio_task(db_, id).value().value();
    {
      db::DbConnection other = lumora::testing::open_file(path());
      row.meanwhile(other);
    }
    ImageStudioTask changed = loaded;
    changed.status = ImageStudioStatus::kCompleted;
    changed.platform = "京东";  // a step's copy never moves the kept columns either
    changed.updated_at = "2026-02-01T00:00:00+00:00";
    // The time passed is the one from the load, not the new one in the changed copy. It identifies
    // the version of the row the step worked from; passing changed.updated_at would not match the
    // stored row even when nothing had happened meanwhile.
    auto saved = save_loaded_image_studio_task(db_, changed, loaded.updated_at);
    if (row.refusal.empty()) {
      EXPECT_TRUE(saved) << row.name << ": " << saved.error();
    } else {
      ASSERT_FALSE(saved) << row.name;
      EXPECT_EQ(saved.error(), row.refusal) << row.name;
    }
    // For the deleted task this must be empty, which shows that the refused save did not insert
    // the row again. For the newer save it must still show that save's status and time.
    EXPECT_EQ(lumora::testing::dump_joined_rows(db_, "SELECT status, updated_at FROM image_studio_tasks WHERE id = ?1",
                                                {id}),
              row.rows_after)
        << row.name;
    EXPECT_EQ(lumora::testing::dump_joined_rows(db_, "SELECT DISTINCT platform FROM image_studio_tasks"),
              row.rows_after.empty() ? "" : "淘宝\n")
        << row.name;
    // Clears the row so the next case starts from a fresh insert. After the deletion case there is
    // nothing left to remove, and the call still succeeds.
    ASSERT_TRUE(delete_image_studio_task_row(db_, id));
  }
}

}  // namespace
}  // namespace lumora::image_studio
