// The short image-studio commands as the front end calls them, through
// lumora-invoke on a real home: argument errors, creation, delete, the cost
// hint over its routes and the shared service's status.
#include "image_studio/studio_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "cloud_client/shared_image_service.h"
#include "image_studio/studio_route.h"
#include "command/app_state.h"
#include "common/hashing.h"
#include "imaging/segmentation_model.h"
#include "platform/user_secret.h"
#include "listing/reference_download.h"
#include "listing/reference_research_fixture.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/file_probe.h"
#include "support/honoured_test_overrides.h"
#include "support/opened_home.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace lumora::image_studio {
namespace {

// The commands run through the inherited run, invoke and invoke_error, while rows and exec look at
// or change the database of the same home directly. state() adds an in-process view of that home,
// so a test can store a key file and then see whether an invoked command picks it up from disk.
class StudioCommandsTest : public stores::InvokedHome {
 protected:
  // The base must come first: it prepares the home whose settings row the update then changes. An
  // UPDATE that matches no row succeeds silently, so the other order could not be relied on to set
  // anything.
  void SetUp() override {
    stores::InvokedHome::SetUp();
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
  }

  // The application state over this home, for the key files the program
  // reads (the seller's media key, the shared service's copy).
  command::AppState& state() {
    // Built at the first call and kept, so that later calls in one test, and a dispatcher holding
    // the pointer, work on one and the same object. It starts with empty ApiKeys; keys come only
    // from what a test saves.
    if (!state_) {
      state_ = std::make_unique<command::AppState>(paths_, platform::make_user_secret_protector(paths_),
                                                   command::ApiKeys{});
    }
    return *state_;
  }

  // The input is spliced in as raw JSON, not escaped, so callers pass a complete JSON value: an
  // object, or an array for the positional form.
  json::Value create(std::string_view input) {
    return invoke("create_image_studio_task", std::string(R"({"input":)") + std::string(input) + "}");
  }

  // The reply as written, without the final line feed.
  std::string created_text(std::string_view input) {
    // Uses run rather than invoke because the callers compare the reply's exact text, member order
    // included, which a parsed value would not show.
    auto result = run("create_image_studio_task", std::string(R"({"input":)") + std::string(input) + "}");
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Takes off one line feed at most. On empty output ends_with is false, so pop_back is not
    // reached with nothing to remove.
    if (result.out.ends_with('\n')) result.out.pop_back();
    return result.out;
  }

  // Goes through the JSON writer, so an id with quotes or other special characters would still
  // give valid arguments.
  static std::string task_arg(std::string_view task_id) {
    return json::to_text(json::Value::object({{"taskId", json::Value(task_id)}}));
  }

  // Empty until state() is called. As a member of the derived fixture it is destroyed before the
  // base's members, paths_ among them.
  std::unique_ptr<command::AppState> state_;
};

// The pointers refer to string literals, so a case owns nothing. The error is the complete text
// expected, not a fragment of it.
struct ArgumentCase {
  const char* command;
  const char* arguments;
  const char* error;
};

// An optional member that is left out and one sent as null are different things here: leaving out
// platform gives a default, while "platform":null is refused as a wrong type. Numbers are refused
// for their type only, such as -1 or 2.5 for a u32; whole numbers out of range pass the reader and
// are clamped later.
TEST_F(StudioCommandsTest, ArgumentsThatCannotBeReadAnswerTheReaderErrorAndChangeNothing) {
  // In the array form the reported length is the position of the first required element that is
  // missing, not the array's size. [""] therefore answers 2: position 1, the platform, has a
  // default, but position 2, the product name, has none. Three elements answer 3, because the
  // photo path must be present in an array, if only as null, though an object may omit it. When
  // several plain arguments are missing, the first one read is named: {"angle":"side"} lacks
  // taskId and url and reports taskId.
  const ArgumentCase cases[] = {
      {"create_image_studio_task", "{}",
       "invalid args `input` for command `create_image_studio_task`: command create_image_studio_task missing "
       "required key input"},
      {"create_image_studio_task", R"({"input":null})",
       "invalid args `input` for command `create_image_studio_task`: invalid type: null, expected struct "
       "CreateImageStudioInput"},
      {"create_image_studio_task", R"({"input":{}})",
       "invalid args `input` for command `create_image_studio_task`: missing field `storeId`"},
      {"create_image_studio_task", R"({"input":{"storeId":""}})",
       "invalid args `input` for command `create_image_studio_task`: missing field `productName`"},
      {"create_image_studio_task", R"({"input":{"storeId":"","productName":"杯","knownBrand":null}})",
       "invalid args `input` for command `create_image_studio_task`: invalid type: null, expected a string"},
      {"create_image_studio_task", R"({"input":{"storeId":"","productName":"杯","platform":null}})",
       "invalid args `input` for command `create_image_studio_task`: invalid type: null, expected a string"},
      {"create_image_studio_task", R"({"input":{"storeId":"","productName":"杯","sourceImages":null}})",
       "invalid args `input` for command `create_image_studio_task`: invalid type: null, expected a sequence"},
      {"create_image_studio_task", R"({"input":{"storeId":"","productName":"杯","counts":null}})",
       "invalid args `input` for command `create_image_studio_task`: invalid type: null, expected struct "
       "ImageStudioCounts"},
      {"create_image_studio_task",
       R"({"input":{"storeId":"","productName":"杯","counts":{"main":1,"scene":1,"selling":1,"detail":1}}})",
       "invalid args `input` for command `create_image_studio_task`: missing field `sku`"},
      {"create_image_studio_task",
       R"({"input":{"storeId":"","productName":"杯","counts":{"main":-1,"scene":1,"selling":1,"detail":1,"sku":1}}})",
       "invalid args `input` for command `create_image_studio_task`: invalid value: integer `-1`, expected u32"},
      {"create_image_studio_task",
       R"({"input":{"storeId":"","productName":"杯","counts":{"main":2.5,"scene":1,"selling":1,"detail":1,"sku":1}}})",
       "invalid args `input` for command `create_image_studio_task`: invalid type: floating point `2.5`, expected "
       "u32"},
      {"create_image_studio_task", R"({"input":["", "", "杯"]})",
       "invalid args `input` for command `create_image_studio_task`: invalid length 3, expected struct "
       "CreateImageStudioInput with 10 elements"},
      {"create_image_studio_task", R"({"input":[""]})",
       "invalid args `input` for command `create_image_studio_task`: invalid length 2, expected struct "
       "CreateImageStudioInput with 10 elements"},
      {"create_image_studio_task", R"({"input":["", "", "杯", null]})",
       "invalid args `input` for command `create_image_studio_task`: invalid length 4, expected struct "
       "CreateImageStudioInput with 10 elements"},
      {"create_image_studio_task",
       R"({"input":["", "", "杯", null, null, [], "", "", "", [1,1,1,1,1], "extra"]})",
       "invalid args `input` for command `create_image_studio_task`: invalid length 11, expected fewer elements in "
       "array"},
      {"confirm_image_studio_facts", R"({"input":{}})",
       "invalid args `input` for command `confirm_image_studio_facts`: missing field `taskId`"},
      {"confirm_image_studio_facts", R"({"input":{"taskId":"t"}})",
       "invalid args `input` for command `confirm_image_studio_facts`: missing field `facts`"},
      {"confirm_image_studio_facts", R"({"input":"t"})",
       "invalid args `input` for command `confirm_image_studio_facts`: invalid type: string \"t\", expected struct "
       "ConfirmImageStudioFactsInput"},
      {"confirm_image_studio_facts",
       R"({"input":{"taskId":"t","facts":{"productName":"杯","brand":"","model":"","material":"","function":"",)"
       R"("usage":"","sellingPoints":[],"unknownFacts":[],"confidence":1}}})",
       "invalid args `input` for command `confirm_image_studio_facts`: missing field `category`"},
      {"confirm_image_studio_facts",
       R"({"input":{"taskId":"t","facts":["杯","杯具","","","","","",[],null,[]]}})",
       "invalid args `input` for command `confirm_image_studio_facts`: invalid length 10, expected struct "
       "ImageStudioFacts with 17 elements"},
      {"confirm_image_studio_sample", R"({"taskId":["t"]})",
       "invalid args `taskId` for command `confirm_image_studio_sample`: invalid type: sequence, expected a string"},
      {"add_image_studio_reference_url", R"({"taskId":"t","url":"https://example.com/a.png"})",
       "invalid args `angle` for command `add_image_studio_reference_url`: command add_image_studio_reference_url "
       "missing required key angle"},
      {"add_image_studio_reference_url", R"({"angle":"side"})",
       "invalid args `taskId` for command `add_image_studio_reference_url`: command add_image_studio_reference_url "
       "missing required key taskId"},
      {"delete_image_studio_task", R"({"taskId":5})",
       "invalid args `taskId` for command `delete_image_studio_task`: invalid type: integer `5`, expected a string"},
      {"delete_image_studio_task", "{}",
       "invalid args `taskId` for command `delete_image_studio_task`: command delete_image_studio_task missing "
       "required key taskId"},
      {"get_image_studio_cost_hint", R"({"taskId":true})",
       "invalid args `taskId` for command `get_image_studio_cost_hint`: invalid type: boolean `true`, expected a "
       "string"},
  };
  // The cases share one home, so anything a refused call stored would add up and show in the two
  // checks after the loop.
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    // Compares the whole message, since the front end receives this text as it is.
    EXPECT_EQ(invoke_error(c.command, c.arguments), c.error);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'image_studio_task'"), "0\n");
  // Asks through the list command as well: with no task the answer is an empty array, not null.
  EXPECT_EQ(run("get_image_studio_tasks", "{}").out, "[]\n");
}

// The clamping by numbers: main 0 becomes 1, scene 9 becomes 6, selling 7 becomes 6, detail 12
// becomes 10, and sku 6 stays 6. The platform holds only spaces, so after trimming it counts as
// not given and becomes "通用".
TEST_F(StudioCommandsTest, CreateTrimsClampsAndFillsDefaults) {
  // Counts are taken as sent and clamped by the step; names and stores are
  // trimmed of Unicode space, the ideographic one included.
  const std::string answer = created_text(
      R"({"storeId":"  ","platform":" \u3000","productName":"\u3000鼠标 ","knownSpecification":" 20 x 10 cm ",)"
      R"("sourceImagePath":"/photos/front.png ","sourceImages":[{"angle":"side","path":"  "},{"assetRef":null}],)"
      R"("counts":{"main":0,"scene":9,"selling":7,"detail":12,"sku":6},"unknownKey":{"x":[1]}})");
  // Parsed only to get the values that differ from run to run, the id and the time; they are put
  // into the expected text below so that the rest can be compared character by character.
  const json::Value task = json::parse(answer).value();
  const std::string id = task.find("id")->as_string();
  // Used twice in the expected reply, because a new task carries the same time in createdAt and
  // updatedAt.
  const std::string created_at = task.find("createdAt")->as_string();
  EXPECT_TRUE(id.starts_with("image-studio-")) << id;
  // The prefix "image-studio-" takes 13 characters, which leaves 32 for the part that tells tasks
  // apart.
  EXPECT_EQ(id.size(), 45u);
  EXPECT_TRUE(created_at.ends_with("+00:00")) << created_at;
  // The whole reply in its member order: the path kept as sent, the photos
  // without a file replaced by one front photo made from it, facts
  // pre-filled from the name and specification.
  EXPECT_EQ(answer,
            fmt::format(R"({{"id":"{}","storeId":"","platform":"通用","productName":"鼠标",)"
                        R"("sourceImagePath":"/photos/front.png ","sourceImageRef":null,)"
                        R"("sourceImages":[{{"path":"/photos/front.png ","assetRef":null,"angle":"front",)"
                        R"("rightsConfirmed":true,"source":"user_photo","sourceDomain":null}}],)"
                        R"("facts":{{"productName":"鼠标","category":"","brand":"","model":"","material":"",)"
                        R"("function":"","usage":"","sellingPoints":[],"dimensions":"20 x 10 cm","unknownFacts":[],)"
                        R"("confidence":0.2,"color":"","components":[],"functions":[],"usageScenes":[],)"
                        R"("structure":"","structureSource":""}},"plan":[],"status":"IMPORTED","sampleAsset":null,)"
                        R"("sampleConfirmed":false,"remainingAssets":[],"missingAngles":[],)"
                        R"("counts":{{"main":1,"scene":6,"selling":6,"detail":10,"sku":6}},)"
                        R"("knowledge":{{"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{{}},)"
                        R"("researchNote":"","researchedAt":null}},"planNote":null,"error":null,)"
                        R"("createdAt":"{}","updatedAt":"{}"}})",
                        id, created_at, created_at));

  // A second connection sees the same task, and the event of its creation.
  EXPECT_EQ(run("get_image_studio_tasks", "{}").out, "[" + answer + "]\n");
  // rows joins columns with "|" and ends a row with a line feed. The store sent as two spaces is
  // recorded trimmed here too.
  EXPECT_EQ(rows("SELECT entity_id, detail_json FROM audit_events WHERE action = 'image_studio.created'"),
            id + R"(|{"status":"IMPORTED","storeId":""})" "\n");

  // Defaults of an input with only the required texts (and the five-value
  // array form), with a reference instead of a path; no known texts, no facts.
  const std::string from_ref = created_text(R"(["s-1", "", "", null, "asset://photo"])");
  // Fragments are enough here, as the full member order was checked above. The facts are null
  // because the name is empty and no known text was sent; the first task had both, so it got
  // pre-filled facts.
  for (const char* part : {R"("storeId":"s-1","platform":"通用","productName":"")",
                           R"("sourceImages":[{"path":null,"assetRef":"asset://photo","angle":"front",)"
                           R"("rightsConfirmed":true,"source":"user_photo","sourceDomain":null}],"facts":null,)",
                           R"("counts":{"main":5,"scene":2,"selling":1,"detail":2,"sku":1})"}) {
    EXPECT_NE(from_ref.find(part), std::string::npos) << part << " in " << from_ref;
  }
}

// Known brand and model do not stand in for a name: the second input has both and is still
// refused. The third shows that a path or reference made only of spaces, ideographic ones
// included, does not count as a photo.
TEST_F(StudioCommandsTest, CreateWithoutNameOrPhotoIsRefusedAndStoresNothing) {
  const char* inputs[] = {
      R"({"storeId":"","productName":""})",
      R"({"storeId":"","productName":"  ","knownBrand":"罗技","knownModel":"M330"})",
      R"({"storeId":"","productName":"","sourceImagePath":"   ","sourceImageRef":"\u3000"})",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(invoke_error("create_image_studio_task", std::string(R"({"input":)") + input + "}"),
              "请填写商品名称或上传商品图片");
  }
  // Checked once after all inputs, so a row or event left by any of them fails the test.
  EXPECT_EQ(rows("SELECT count(*) FROM image_studio_tasks"), "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_type = 'image_studio_task'"), "0\n");

  // A blank path with a name gives a task without photos.
  const json::Value named = create(R"({"storeId":"","productName":"鼠标","sourceImagePath":"  "})");
  // A blank path is stored as null, unlike a path with text, which keeps even its trailing space.
  // No front photo is derived from it either, so the photo list stays empty.
  EXPECT_TRUE(named.find("sourceImagePath")->is_null());
  EXPECT_EQ(json::to_text(*named.find("sourceImages")), "[]");
}

// The seller's photos are the task's own from its creation: the sample and
// the set are made from what was chosen, even when the seller then
// overwrites or removes the file in their own folder. A path that names no
// photo is kept as sent; a refused creation leaves no copy behind.
TEST_F(StudioCommandsTest, CreateKeepsItsOwnCopyOfTheSellersPhotos) {
  // A folder apart from the home, so a path under the home's asset folder can only be a copy made
  // by the command.
  testing::TempDir seller;
  // The space and the Chinese characters in the name make the copy work on a path that is not
  // plain ASCII.
  const std::filesystem::path front = seller.path() / "保温杯 正面.png";
  const std::filesystem::path side = seller.path() / "side.jpg";
  // These bytes must differ from the png 4 written over the file later; if they were equal, a task
  // still reading the seller's file would pass the comparison.
  const std::string front_bytes = testing::whole_photo("png", 2);
  const std::string side_bytes = testing::whole_photo("jpg", 3);
  testing::write_bytes(front, front_bytes);
  testing::write_bytes(side, side_bytes);
  // Argument {0} fills both the main path and the first photo, so the test can see that they end
  // on one copy. The paths are placed in the JSON unescaped and must hold no quote or backslash.
  const std::string input = fmt::format(
      R"({{"storeId":"","productName":"保温杯","sourceImagePath":"{0}","sourceImages":[)"
      R"({{"path":"{0}","assetRef":null,"angle":"front","rightsConfirmed":true,"source":"user_photo"}},)"
      R"({{"path":"{1}","assetRef":null,"angle":"side","rightsConfirmed":true,"source":"user_photo"}},)"
      R"({{"path":"/photos/none.png","assetRef":null,"angle":"back","rightsConfirmed":true,"source":"user_photo"}}]}})",
      front.string(), side.string());
  // The copies have to exist by the time this returns, since the seller's files change right after
  // it.
  const std::string id = create(input).find("id")->as_string();

  // The seller replaces one photo and removes the other.
  testing::write_bytes(front, testing::whole_photo("png", 4));
  std::filesystem::remove(side);

  // Reads the task back through the list command, so the checks are on what was stored and not on
  // the reply to the creation.
  const json::Value listed = json::parse(run("get_image_studio_tasks", "{}").out).value();
  const json::Value& task = listed.as_array().at(0);
  ASSERT_EQ(task.find("id")->as_string(), id);
  const std::string front_copy = task.find("sourceImagePath")->as_string();
  const auto& images = task.find("sourceImages")->as_array();
  // Fatal, because images[0] to images[2] are indexed below.
  ASSERT_EQ(images.size(), 3u);
  // One file named twice gives one path in both places, not two copies that could drift apart.
  EXPECT_EQ(images[0].find("path")->as_string(), front_copy);
  const std::string side_copy = images[1].find("path")->as_string();
  // The closing slash keeps a neighbouring folder whose name merely begins the same from passing
  // the prefix check.
  const std::string assets = paths_.listing_assets_dir().string() + "/";
  for (const std::string& copy : {front_copy, side_copy}) {
    EXPECT_TRUE(copy.starts_with(assets)) << copy;
  }
  // Compared inside EXPECT_TRUE so that a failure prints the path and not two images' worth of
  // binary data.
  EXPECT_TRUE(testing::read_bytes(front_copy) == front_bytes) << front_copy;
  EXPECT_TRUE(testing::read_bytes(side_copy) == side_bytes) << side_copy;
  // The third photo keeps its place in the order along with its path.
  EXPECT_EQ(images[2].find("path")->as_string(), "/photos/none.png");

  // A creation whose save is refused answers the refusal and copies nothing.
  testing::write_bytes(side, side_bytes);
  // RAISE(ABORT) makes the insert of the event fail with this text, which is how the error is
  // recognised below. The side photo was put back just before, so the repeated input again has two
  // files that could be copied.
  exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  // Counts folders as well as files, so even an empty folder left behind would show. The asset
  // folder is created first because the iterator throws on a folder that does not exist.
  const auto files = [&] {
    std::filesystem::create_directories(paths_.listing_assets_dir());
    return std::distance(std::filesystem::recursive_directory_iterator(paths_.listing_assets_dir()),
                         std::filesystem::recursive_directory_iterator());
  };
  // Not zero: the first task's copies are already there and must stay.
  const auto before = files();
  // Looks for the trigger's text inside the message, leaving open what the command puts around it.
  EXPECT_NE(invoke_error("create_image_studio_task", std::string(R"({"input":)") + input + "}").find("audit refused"),
            std::string::npos);
  EXPECT_EQ(files(), before);
  // The one row is the task created before the trigger.
  EXPECT_EQ(rows("SELECT count(*) FROM image_studio_tasks"), "1\n");
}

// A photo that cannot be copied into the home (its asset folder read-only)
// refuses the creation, instead of a task left on the seller's own file
// with no word; a path that names no photo still needs no copy and is kept.
TEST_F(StudioCommandsTest, CreateWhosePhotoCannotBeCopiedIsRefusedAndStoresNothing) {
  // Inside the home, so the unprivileged user can read it.
  const std::filesystem::path front = home_.path() / "seller" / "front.png";
  std::filesystem::create_directories(front.parent_path());
  testing::write_bytes(front, testing::whole_photo("png", 2));
  const std::filesystem::path assets = paths_.listing_assets_dir();
  // The folder must exist before its rights are taken away; otherwise there would be nothing to
  // restrict and the command could create it itself.
  std::filesystem::create_directories(assets);
  // With read and execute only, the folder can be listed and entered, but no entry can be created
  // in it.
  std::filesystem::permissions(assets, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The doubled braces are literal ones for fmt. The path goes in unescaped, which suits the two
  // plain paths used here.
  const auto input = [](const std::string& path) {
    return fmt::format(R"({{"input":{{"storeId":"","productName":"保温杯","sourceImagePath":"{}"}}}})", path);
  };
  // Run without privileges because root ignores permission bits and would copy the photo all the
  // same. Inside the body a failed check is thrown as the command's error text, not recorded with
  // EXPECT.
  const bool answered = testing::run_unprivileged(home_.path(), [&] {
    const auto refused = run("create_image_studio_task", input(front.string()));
    // Only the start of the message is fixed; what follows it is left open.
    if (refused.exit_code != 1 || !refused.err.starts_with("无法保存商品图片副本：")) throw refused.err;
    // Same read-only folder, but this path names no file, so nothing has to be copied and the
    // creation goes through.
    const auto kept = run("create_image_studio_task", input("/photos/none.png"));
    if (kept.exit_code != 0 || kept.out.find(R"("sourceImagePath":"/photos/none.png")") == std::string::npos) {
      throw kept.err;
    }
  });
  // Write access has to come back before the folder can be emptied again. It is restored ahead of
  // the checks, whatever their result.
  std::filesystem::permissions(assets, std::filesystem::perms::owner_all);
  EXPECT_TRUE(answered);
  // Just the second creation is stored, and the next check finds just its event.
  EXPECT_EQ(rows("SELECT source_image_path FROM image_studio_tasks"), "/photos/none.png\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'image_studio.created'"), "1\n");
  // No entry at all: the refused copy left neither a partial file nor a folder made for it.
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(assets),
                          std::filesystem::recursive_directory_iterator()),
            0);
}

// A step's audit event is written in the step's own save: when the event
// is refused, so is the save, and the refusal the seller reads is true.
TEST_F(StudioCommandsTest, AStepWhoseAuditEventIsRefusedChangesNothing) {
  // Two tasks, because the steps need different states: facts are confirmed on a fresh task, the
  // sample on one waiting for review.
  const std::string id = create(R"({"storeId":"","productName":"鼠标"})").find("id")->as_string();
  const std::string review = create(R"({"storeId":"","productName":"键盘"})").find("id")->as_string();
  // Puts the row straight into the state that confirming a sample needs, without having an image
  // generated first.
  exec("UPDATE image_studio_tasks SET status = 'SAMPLE_REVIEW', "
       R"(sample_asset_json = '{"kind":"main","index":1,"assetRef":null,"outputPath":"generated/x/main-01.png",)"
       R"("quality":"通过","error":null}' WHERE id = ')" + review + "'");
  // Set only after both creations, as these write audit events themselves and would be refused
  // too.
  exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  // All columns are taken, so a change to a single field, a timestamp for instance, is seen. The
  // order by id keeps the text comparable between reads.
  const std::string tasks_before = rows("SELECT * FROM image_studio_tasks ORDER BY id");
  const std::string events_before = rows("SELECT count(*) FROM audit_events");

  const std::string facts =
      R"({"productName":"无线鼠标","category":"鼠标","brand":"","model":"","material":"","function":"",)"
      R"("usage":"","sellingPoints":[],"dimensions":null,"unknownFacts":[],"confidence":1.0})";
  // The same arguments serve both loops. That the steps succeed in the second one shows that the
  // trigger, and not their input, caused the refusals in the first.
  const std::pair<const char*, std::string> steps[] = {
      {"create_image_studio_task", R"({"input":{"storeId":"","productName":"耳机"}})"},
      {"confirm_image_studio_facts", R"({"input":{"taskId":")" + id + R"(","facts":)" + facts + "}}"},
      {"confirm_image_studio_sample", task_arg(review)},
  };
  // The state is compared after every step and not once at the end, so a failure is traced to the
  // command that changed something.
  for (const auto& [command, arguments] : steps) {
    SCOPED_TRACE(command);
    const std::string error = invoke_error(command, arguments);
    EXPECT_NE(error.find("audit refused"), std::string::npos) << error;
    EXPECT_EQ(rows("SELECT * FROM image_studio_tasks ORDER BY id"), tasks_before);
    EXPECT_EQ(rows("SELECT count(*) FROM audit_events"), events_before);
  }

  // Once events are written again, the same steps go through with theirs.
  exec("DROP TRIGGER refuse_audit");
  for (const auto& [command, arguments] : steps) {
    SCOPED_TRACE(command);
    invoke(command, arguments);
  }
  EXPECT_EQ(rows("SELECT action FROM audit_events WHERE action IN ('image_studio.facts_confirmed', "
                 "'image_studio.sample_confirmed') ORDER BY action"),
            "image_studio.facts_confirmed\nimage_studio.sample_confirmed\n");
  // The two tasks from the start and the one from the first step; the creation refused earlier
  // added none.
  EXPECT_EQ(rows("SELECT count(*) FROM image_studio_tasks"), "3\n");
}

// Deletion is harmless to repeat: an id that no task has gets the same null as one that was just
// removed.
TEST_F(StudioCommandsTest, DeleteRemovesOnlyTheRowAndAnswersNull) {
  const std::string id = create(R"({"storeId":"","productName":"鼠标"})").find("id")->as_string();
  const std::string kept = create(R"({"storeId":"","productName":"键盘"})").find("id")->as_string();
  // The image lies in the tree for generated pictures, in a folder named after neither task. It
  // must outlast the deletion.
  const std::filesystem::path image = paths_.listing_assets_dir() / "generated" / "image-studio" / "x" / "1.png";
  std::filesystem::create_directories(image.parent_path());
  { std::ofstream(image) << "png"; }

  EXPECT_EQ(run("delete_image_studio_task", task_arg(id)).out, "null\n");
  EXPECT_EQ(run("delete_image_studio_task", task_arg("image-studio-unknown")).out, "null\n");
  // Only the other task's id is left, so the unknown id did not take a further row with it.
  EXPECT_EQ(rows("SELECT id FROM image_studio_tasks"), kept + "\n");
  EXPECT_TRUE(std::filesystem::exists(image));
  // The single event is that of the creation: the deletion does not erase the task's history and
  // adds no event under its id.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE entity_id = ?1", {id}), "1\n");
  // A later command on the deleted id reports that the task does not exist instead of giving a
  // hint for an empty one.
  EXPECT_EQ(invoke_error("get_image_studio_cost_hint", task_arg(id)), "商品图片任务不存在");
}

// The view asks for one cost hint per planned task at every refresh of its
// list: the cut-out model is read again only once its file changed, and a
// changed file is judged by its bytes again.
TEST_F(StudioCommandsTest, TheCostHintReadsTheCutOutModelAgainOnlyOnceItChanged) {
  namespace fs = std::filesystem;
  const std::string id = create(R"({"storeId":"","productName":"鼠标"})").find("id")->as_string();
  // Both contents are 65536 bytes long, so a swap between them cannot be noticed by size.
  const std::string right(64 * 1024, 'm');
  const std::string other(64 * 1024, 'x');
  const fs::path model = paths_.listing_assets_dir() / "models" / "u2netp.onnx";
  fs::create_directories(model.parent_path());
  lumora::testing::write_bytes(model, right);
  // Makes the digest of "right" the expected one for the model, so a small made-up file can count
  // as the real model while this object lives, until the end of the test.
  const lumora::testing::HonouredTestOverrides overrides(
      json::Value::object({{imaging::kSegmentationDigestSetting, json::Value(sha256_hex(right))}}));
  // One dispatcher on one state answers all the hints, since what is remembered about the model
  // must outlast a single call for this test to see it.
  app::CommandDispatcher dispatcher(app::command_table(), state().paths(), &state());
  const auto hint = [&] {
    // Waits for the answer, so a file change made after hint() returns cannot mix with the reading
    // it caused.
    const command::CommandAnswer answer =
        dispatcher.invoke_and_wait("get_image_studio_cost_hint", *json::parse(task_arg(id)));
    EXPECT_TRUE(answer.ok) << answer.body;
    auto parsed = json::parse(answer.body);
    return parsed ? *parsed : json::Value();
  };
  // No key is stored, so the route is the local one, where the readiness of the model decides the
  // price.
  ASSERT_EQ(hint().find("route")->as_string(), "local_composition");
  EXPECT_TRUE(hint().find("localModelReady")->as_bool());

  // Other bytes under the same size and time of change go unread.
  const fs::file_time_type changed = fs::last_write_time(model);
  // From here the file no longer matches the expected digest, yet nothing but its bytes has
  // changed once the time is put back.
  lumora::testing::write_bytes(model, other);
  // Must follow the write, which sets a new time of its own.
  fs::last_write_time(model, changed);
  // Still ready: reading the bytes again would have given a different digest and false.
  EXPECT_TRUE(hint().find("localModelReady")->as_bool());

  // One change to the model file and the readiness expected right after it. The steps build on one
  // another and must run in this order.
  struct Step {
    const char* name;
    std::optional<std::string> bytes;  // none: the file removed
    bool ready;
  };
  // The first step writes the bytes already on disk and moves only the time, which is enough for a
  // new reading that now finds the wrong digest. The second shows that a negative result is not
  // kept for good, the third that a positive one does not survive the file.
  const Step steps[] = {
      {"the same bytes, touched", other, false},
      {"the right model put back", right, true},
      {"the model removed", std::nullopt, false},
  };
  int seconds = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.bytes) {
      lumora::testing::write_bytes(model, *step.bytes);
      // Sets the time to 1 and then 2 seconds past the first one, so the steps differ by time even
      // where the file system's clock is coarse.
      fs::last_write_time(model, changed + std::chrono::seconds(++seconds));
    } else {
      fs::remove(model);
    }
    const json::Value answer = hint();
    EXPECT_EQ(answer.find("localModelReady")->as_bool(), step.ready);
    // The price text for a missing model is checked only once the file is gone.
    if (!step.bytes) {
      EXPECT_EQ(answer.find("unitPrice")->as_string(), kLocalModelMissingPrice);
    }
  }
}

TEST_F(StudioCommandsTest, CostHintFollowsTheKeysOnDiskAndCountsThePlan) {
  const std::string id = create(R"({"storeId":"","productName":"鼠标"})").find("id")->as_string();
  exec("UPDATE settings SET image_model = 'Qwen/Qwen-Image-Edit-2509' WHERE id = 1");

  // An image model is configured but there is no key to use it with, so the hint falls back to
  // local composition.
  const json::Value local = invoke("get_image_studio_cost_hint", task_arg(id));
  EXPECT_EQ(local.find("route")->as_string(), "local_composition");
  // This home holds no cut-out model: the local road is not offered as free.
  EXPECT_FALSE(local.find("localModelReady")->as_bool());
  EXPECT_EQ(local.find("unitPrice")->as_string(), kLocalModelMissingPrice);
  // No plan exists yet, so there are no pictures to count.
  EXPECT_EQ(local.find("imageCount")->as_unsigned(), 0u);

  // Saved from this process, while the hint is asked for through run and invoke: the key has to be
  // found on disk, not in this state's memory.
  ASSERT_TRUE(command::save_media_api_key(state(), "sk-seller"));
  // Two planned pictures, one main and one scene, which give the image count of 2 below.
  exec(R"(UPDATE image_studio_tasks SET plan_json = '[)"
       R"({"index":1,"kind":"main","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h","supportingCopy":"s","aspectRatio":"1:1","status":"PLANNED"},)"
       R"({"index":2,"kind":"scene","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h","supportingCopy":"s","aspectRatio":"1:1","status":"PLANNED"}]')");
  // Members come in alphabetical order here, unlike in a task's reply. The price stays that of one
  // picture, about 0.30, and is not multiplied by the count of 2.
  EXPECT_EQ(run("get_image_studio_cost_hint", task_arg(id)).out,
            R"({"configuredModel":"Qwen/Qwen-Image-Edit-2509","effectiveModel":"Qwen/Qwen-Image-Edit-2509",)"
            R"("free":false,"imageCount":2,"note":"","route":"edit_model","routeLabel":"效果优先（参考图编辑模型）",)"
            R"("unitPrice":"约 ¥0.30/张"})"
            "\n");

  // The shared service, once copied with its key, goes before the seller's.
  ASSERT_TRUE(cloud_client::save_shared_image_service_cache(
      state(),
      {"https://shared.example.com/v1", "Kwai-Kolors/Kolors", "shared-vision", "", "Economy",
       "2026-12-01T08:00:00+00:00"},
      "sk-shared"));
  // The seller's key is still stored, so the change of route comes from the shared copy alone. The
  // configured model stays the seller's; only the effective one changes.
  const json::Value shared = invoke("get_image_studio_cost_hint", task_arg(id));
  EXPECT_EQ(shared.find("route")->as_string(), "free_model");
  EXPECT_EQ(shared.find("configuredModel")->as_string(), "Qwen/Qwen-Image-Edit-2509");
  EXPECT_EQ(shared.find("effectiveModel")->as_string(), "Kwai-Kolors/Kolors");
  EXPECT_EQ(shared.find("unitPrice")->as_string(), "免费");
}

TEST_F(StudioCommandsTest, SharedServiceStatusShowsTheStoredCopyWithoutItsKeyAndOnlyWhileTheKeyReads) {
  // With no copy stored the reply has this one member and no empty fields beside it.
  EXPECT_EQ(run("get_shared_image_service_status", "{}").out, "{\"provided\":false}\n");

  ASSERT_TRUE(cloud_client::save_shared_image_service_cache(
      state(),
      {"https://shared.example.com/v1", "img-1", "vision-1", "edit-1", "edit", "2026-12-01T08:00:00+00:00"},
      "sk-shared-secret"));
  // The exact comparison also proves what is left out: the key, the edit model "edit-1" and the
  // value "edit" are stored but not shown.
  EXPECT_EQ(run("get_shared_image_service_status", "{}").out,
            R"({"baseUrl":"https://shared.example.com/v1","imageModel":"img-1","provided":true,)"
            R"("updatedAt":"2026-12-01T08:00:00+00:00","visionModel":"vision-1"})"
            "\n");

  // Without its key (gone, or made on another computer and unreadable
  // here) the copy is no service the pictures can use: the status says so
  // instead of "已开通".
  const std::filesystem::path key_file = state().paths().shared_media_key_path;
  // Reads the key as raw bytes, in binary mode, so it can be put back unchanged. The stream closes
  // when the lambda returns, before the file is overwritten.
  const std::string key_bytes = [&] {
    std::ifstream in(key_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Without this check, an unreadable key file would make the later restoring step write an empty
  // one.
  ASSERT_FALSE(key_bytes.empty());
  { std::ofstream(key_file, std::ios::binary | std::ios::trunc) << "not a protected key"; }
  EXPECT_EQ(run("get_shared_image_service_status", "{}").out, "{\"provided\":false}\n");
  // The second way of losing the key: here there is no file at all, where before there was one
  // that could not be read.
  std::filesystem::remove(key_file);
  EXPECT_EQ(run("get_shared_image_service_status", "{}").out, "{\"provided\":false}\n");
  { std::ofstream(key_file, std::ios::binary) << key_bytes; }
  // With the original bytes back, the service is shown again. So the failed readings neither
  // removed the stored copy nor marked it as unusable.
  EXPECT_NE(run("get_shared_image_service_status", "{}").out, "{\"provided\":false}\n");

  // A damaged copy reads as none.
  { std::ofstream(cloud_client::shared_image_service_path(paths_)) << "{\"baseUrl\":"; }
  // The key is readable at this point, so the answer can only come from the copy, whose JSON
  // breaks off after the first member name.
  EXPECT_EQ(run("get_shared_image_service_status", "{}").out, "{\"provided\":false}\n");
}

// A plain TEST, as only the command table is examined and no home is needed. Fetching a link waits
// on the network, and so it is the one command here that is kept off the short lane.
TEST(StudioCommandTable, TheShortCommandsRunOnTheShortLaneAndTheLinkDownloadOffIt) {
  const std::pair<const char*, command::Lane> cases[] = {
      {"create_image_studio_task", command::Lane::kShort},
      {"get_image_studio_tasks", command::Lane::kShort},
      {"confirm_image_studio_facts", command::Lane::kShort},
      {"confirm_image_studio_sample", command::Lane::kShort},
      {"add_image_studio_reference_url", command::Lane::kOutside},
      {"delete_image_studio_task", command::Lane::kShort},
      {"get_image_studio_cost_hint", command::Lane::kShort},
      {"get_shared_image_service_status", command::Lane::kShort},
  };
  for (const auto& [name, lane] : cases) {
    SCOPED_TRACE(name);
    // Kept in a named variable because the iterator found below points into it; searching a
    // temporary would leave nothing valid to dereference.
    const auto table = app::command_table();
    // The name is wrapped in a string_view so that the text is compared and not the address of a
    // literal.
    const auto spec = std::ranges::find(table, std::string_view(name), &command::CommandEntry::name);
    // Fatal, since the end iterator must not be dereferenced in the lines below.
    ASSERT_NE(spec, table.end());
    // The mode is the same for all of these, the download included; only the lane sets that one
    // apart.
    EXPECT_EQ(spec->mode, command::CommandMode::kSync);
    EXPECT_EQ(command::lane_of(*spec), lane);
  }
}

// Adds nothing to its base, which supplies the local picture server and the call, call_error and
// image_url helpers used below.
class StudioReferenceUrlTest : public listing::ReferenceCommandsHome {};

TEST_F(StudioReferenceUrlTest, ALinkIsDownloadedFiledAndAuditedWithTheAngleAsSent) {
  serve_picture("/a.png");
  const json::Value created = call("create_image_studio_task", R"({"input":{"storeId":"","productName":"鼠标"}})");
  const std::string id = created.find("id")->as_string();
  // Written through the JSON writer because the test passes generated addresses and an ideographic
  // space.
  const auto link_args = [&](std::string_view url, std::string_view angle) {
    return json::to_text(json::Value::object(
        {{"taskId", json::Value(id)}, {"url", json::Value(url)}, {"angle", json::Value(angle)}}));
  };

  // The capital letter is deliberate: the task and the audit event treat it differently.
  const json::Value task = call("add_image_studio_reference_url", link_args(image_url("/a.png"), "Side"));
  ASSERT_EQ(task.find("sourceImages")->as_array().size(), 1u);
  const json::Value& image = task.find("sourceImages")->as_array()[0];
  EXPECT_EQ(image.find("source")->as_string(), "user_reference");
  // The task stores the angle in lower case, while the event below keeps "Side" as it was sent.
  EXPECT_EQ(image.find("angle")->as_string(), "side");
  // The path names a file on disk and not the link, so the task no longer needs the server for
  // this picture.
  EXPECT_TRUE(std::filesystem::is_regular_file(image.find("path")->as_string()));
  EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events "
                 "WHERE action = 'image_studio.reference_added'"),
            "image_studio_task|" + id + R"(|{"angle":"Side","error":null,"sourceImages":1})" "\n");

  // Refusals store nothing and write no event: a blank link, a loopback
  // address the checked download will not reach, a task nobody has.
  const std::string before = rows("SELECT * FROM image_studio_tasks");
  // The link is blank only after trimming Unicode spaces, so the ideographic one must count as
  // space here too.
  EXPECT_EQ(call_error("add_image_studio_reference_url", link_args(" \u3000", "side")), "请先粘贴图片链接");
  // The address of the shop's product page rather than of its picture.
  pages_.set_page("/item/1", lumora::testing::FixturePage{
                                 .content_type = "text/html; charset=utf-8",
                                 .body = "<!DOCTYPE html><html><head><title>商品详情</title></head><body></body></html>"});
  // The page is delivered successfully, so the refusal rests on what was received and not on a
  // failed download.
  EXPECT_EQ(call_error("add_image_studio_reference_url", link_args(image_url("/item/1"), "side")),
            "参考图不是可用图片: " + std::string(listing::kReferenceIsWebPageText));
  // Only some error is required, because its wording is not fixed by this test.
  EXPECT_FALSE(call_error("add_image_studio_reference_url", link_args("http://127.0.0.1:9/a.png", "back")).empty());
  // The link is the one that worked above, so the unknown task is the only reason left for a
  // refusal.
  EXPECT_EQ(call_error("add_image_studio_reference_url",
                       json::to_text(json::Value::object({{"taskId", json::Value("image-studio-none")},
                                                          {"url", json::Value(image_url("/a.png"))},
                                                          {"angle", json::Value("side")}}))),
            "商品图片任务不存在");
  EXPECT_EQ(rows("SELECT * FROM image_studio_tasks"), before);
  // Still the one event of the successful download, after four refusals.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'image_studio.reference_added'"), "1\n");
}

// Works in the test's own process: the broken lock is a state in memory, which a separately
// started command would not share.
class StudioCostHintKeyLockTest : public app::OpenedHomeTest {};

TEST_F(StudioCostHintKeyLockTest, ABrokenKeyLockAnswersItsTextAfterTheTaskIsFound) {
  command::CommandContext context(state().paths(), &state(), nullptr);
  // The task is created while the lock is still whole, so that the failure later can be tied to
  // the hint alone.
  const auto created = create_image_studio_task(context, CreateImageStudioInput{.product_name = "鼠标"});
  ASSERT_TRUE(created) << created.error();
  const std::string id = json::parse(created->text).value().find("id")->as_string();

  // Abandoning the section from inside leaves the lock marked as broken for later users, although
  // the body itself returns success.
  const Status abandoned = state().api_keys().run(
      command::kMediaKeyLockBroken, [](command::ApiKeys&, command::SectionControl& control) -> Status {
        control.abandon();
        return {};
      });
  // The run that abandons the section already reports failure. If it did not, the two checks below
  // would be testing an intact lock.
  ASSERT_FALSE(abandoned);
  // The lock is broken already, yet the missing task is what gets reported, so the lookup comes
  // before the keys are read.
  EXPECT_EQ(get_image_studio_cost_hint(context, "image-studio-none").error(), "商品图片任务不存在");
  // With a task that exists the hint gets as far as the keys and answers the lock's own text, not
  // a guess at a route without keys.
  EXPECT_EQ(get_image_studio_cost_hint(context, id).error(), "视觉与生图密钥内存锁已损坏");
}

}  // namespace
}  // namespace lumora::image_studio
