// Building product DNA from an analysis or from a task's facts, and checking
// its main photo on a real asset folder: links, a FIFO, a look-alike sibling,
// files under a picture's name that are no whole picture, and whole photos
// whose digests are known independently.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>

#include "common/hashing.h"
#include "common/time_text.h"
#include "product_engine/product_dna_building.h"
#include "support/bad_photos.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace lumora::product_engine {
namespace {

namespace fs = std::filesystem;

// Expected missing evidence from the analysis builder when a reference is given. The names are in
// alphabetical order, and the comparison is by position, so an entry in another place fails too.
const std::vector<std::string> kSortedWithReference = {"alpha_mask",   "contour_signature",  "key_part_regions",
                                                       "logo_regions", "part_count",         "primary_image_hash",
                                                       "product_bounds"};
// The same seven names in the order the facts builder gives them, which is not alphabetical. That
// builder gives this list with or without a photo, so it does not report primary_source_image.
const std::vector<std::string> kFactsOrder = {"primary_image_hash", "product_bounds",   "alpha_mask",
                                              "contour_signature",  "logo_regions",     "key_part_regions",
                                              "part_count"};

// The fixed tail (type "text", 0.9, not confirmed) is the same for each fact, so lookups in these
// tests can differ only by key, label and value.
ProductFact fact(std::string key, std::string label, std::string value) {
  return {std::move(key), std::move(label), std::move(value), "text", 0.9, false};
}

// Values are padded with ASCII and ideographic spaces, and brand and material are blank, so one
// input shows the trimming as well as which blank fields are filled from the facts.
ProductAnalysisResult analysis() {
  ProductAnalysisResult result;
  result.product_name = "　保温杯 ";
  result.brand = "   ";
  result.model = " M1 ";
  result.category = " 杯具";
  result.material = " ";
  result.facts = {fact("brand", "品牌", "ACME"), fact("Color", "", " 红色 "), fact("材质", "商品材质", "不锈钢"),
                  fact("size", "容量", "500ml")};
  result.visual_profile.colors = {"红", "白"};
  return result;
}

TEST(ProductDnaBuilding, BuildersFillTheirFields) {
  auto dna = build_product_dna_with_source_image(analysis(), "  asset://listing-assets/a.png ");
  EXPECT_EQ(dna.schema_version, 1);
  // The blank brand stays empty although the facts hold "ACME", while the blank material is taken
  // from its fact. Colour and specification come from the facts too, and " 红色 " is trimmed.
  EXPECT_EQ(dna.facts, (ProductIdentityFacts{"保温杯", "", "M1", "杯具", "红色", "不锈钢", "500ml"}));
  ASSERT_EQ(dna.visual_identity.original_images.size(), 1u);
  // The builder sets no digest, since it gets only the reference and no asset folder;
  // validate_product_dna_images fills it in later.
  EXPECT_EQ(dna.visual_identity.original_images[0],
            (ProductReferenceImage{"asset://listing-assets/a.png", std::nullopt, "front", true, true}));
  EXPECT_EQ(dna.visual_identity.dominant_colors, (std::vector<std::string>{"红", "白"}));
  EXPECT_FALSE(dna.visual_identity.primary_image_hash);
  EXPECT_EQ(dna.protection_rules, default_protection_rules());
  EXPECT_FALSE(dna.confirmed);
  EXPECT_EQ(dna.missing_evidence, kSortedWithReference);
  EXPECT_TRUE(dna.updated_at.ends_with("+00:00")) << dna.updated_at;
  EXPECT_TRUE(parse_rfc3339(dna.updated_at)) << dna.updated_at;

  // A material that is not blank wins over the fact: "玻璃" is kept, not "不锈钢".
  auto material_given = analysis();
  material_given.material = " 玻璃 ";
  EXPECT_EQ(build_product_dna_with_source_image(material_given, std::nullopt).facts.material, "玻璃");

  // An absent reference and one of only spaces, ideographic ones included, count alike: no image
  // entry is made, and primary_source_image joins the list at its alphabetical place.
  for (std::optional<std::string_view> none : {std::optional<std::string_view>(), std::optional<std::string_view>(" 　")}) {
    auto without = build_product_dna_with_source_image(analysis(), none);
    EXPECT_TRUE(without.visual_identity.original_images.empty());
    EXPECT_EQ(without.missing_evidence,
              (std::vector<std::string>{"alpha_mask", "contour_signature", "key_part_regions", "logo_regions",
                                        "part_count", "primary_image_hash", "primary_source_image",
                                        "product_bounds"}));
  }

  // Unlike the analysis builder, this one takes the brand from the facts. Model stays empty
  // because no fact gives one.
  auto from_facts = build_product_dna_from_facts(" 保温杯 ", " 杯具 ", analysis().facts, "asset://listing-assets/a.png");
  EXPECT_EQ(from_facts.facts, (ProductIdentityFacts{"保温杯", "ACME", "", "杯具", "红色", "不锈钢", "500ml"}));
  EXPECT_TRUE(from_facts.visual_identity.dominant_colors.empty());
  EXPECT_EQ(from_facts.missing_evidence, kFactsOrder);
  EXPECT_EQ(from_facts.visual_identity.original_images.size(), 1u);
  auto facts_without = build_product_dna_from_facts("杯", "", {}, std::nullopt);
  EXPECT_EQ(facts_without.missing_evidence, kFactsOrder);
  EXPECT_TRUE(facts_without.visual_identity.original_images.empty());
}

TEST(ProductDnaBuilding, FactLookup) {
  constexpr std::array<std::string_view, 2> kColor = {"color", "颜色"};
  struct Case {
    std::vector<ProductFact> facts;
    std::string value;
  };
  // A key must match as a whole but ignores case: "COLOR" matches, "colors" does not. A label
  // matches when it contains the candidate, as "商品颜色" does "颜色", but with case kept, so "Color"
  // fails. The first matching fact ends the search even when its value is blank, which is why " "
  // followed by "红" gives an empty result.
  const Case cases[] = {
      {{fact("COLOR", "", " 蓝 ")}, "蓝"},
      {{fact("colour", "商品颜色", "绿")}, "绿"},
      {{fact("colors", "", "x")}, ""},
      {{fact("tone", "Color", "x")}, ""},
      {{fact("color", "", " "), fact("color", "", "红")}, ""},
      {{fact("other", "", "x"), fact("c", "颜色", "黑"), fact("color", "", "白")}, "黑"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_fact_value(c.facts, kColor), c.value);
  // Candidates are tried per fact: an earlier fact matching a later candidate wins.
  EXPECT_EQ(lookup_fact_value(std::vector{fact("x", "颜色", "a"), fact("color", "", "b")}, kColor), "a");
}

// The check's error text, or "ok".
std::string check_outcome(ProductDna& dna, const fs::path& assets) {
  auto checked = validate_product_dna_images(dna, assets);
  return checked ? "ok" : checked.error();
}

// Gives each test its own asset folder with two whole photos, plus files, links and folders that
// must be refused, and neighbours outside the folder that must stay out of reach.
class DnaImageCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(assets_ / "sub");
    // This name begins with "listing-assets", so a prefix comparison that forgot the closing slash
    // would let the sibling folder in.
    fs::create_directories(dir_ / "listing-assets2");
    std::ofstream(assets_ / "sub" / "a.png", std::ios::binary) << photo_;
    std::ofstream(assets_ / "b.jpg", std::ios::binary) << other_photo_;
    std::ofstream(assets_ / "empty.png", std::ios::binary);
    std::ofstream(assets_ / "text.png", std::ios::binary) << "abc";
    // The first half keeps the start of the JPEG, so the file is still recognised as a picture and
    // fails only at decoding, with another text than "text.png" gets.
    std::ofstream(assets_ / "cut.jpg", std::ios::binary) << other_photo_.substr(0, other_photo_.size() / 2);
    std::ofstream(dir_ / "outside.png", std::ios::binary) << "secret";
    std::ofstream(dir_ / "listing-assets2" / "b.png", std::ios::binary) << "b";
    // The target exists, so the refusal comes from where the link leads and not from a missing
    // file.
    fs::create_symlink(dir_ / "outside.png", assets_ / "out-link.png");
    // A blocking open of a FIFO for reading waits for a writer, so a check that opened it before
    // looking at its type would hang here.
    ASSERT_EQ(::mkfifo((assets_ / "pipe.png").c_str(), 0600), 0);
  }

  ProductDna dna_for(const std::string& reference) {
    return build_product_dna_with_source_image(analysis(), reference);
  }

  // Members are initialised in the order of declaration, so dir_ must stay above assets_, which is
  // built from it.
  lumora::testing::TempDir dir_;
  fs::path assets_ = dir_ / "listing-assets";
  std::string photo_ = lumora::testing::whole_photo("png", 1);
  std::string other_photo_ = lumora::testing::whole_photo("jpg", 2);
};

TEST_F(DnaImageCheck, EveryFailureHasItsTextAndChangesNothing) {
  const std::string outside = "Product DNA 商品源图不在受控素材目录";
  const std::string illegal = "Product DNA 商品图引用包含非法路径";
  const std::string not_controlled = "Product DNA 商品图不是受控素材引用";
  struct Case {
    std::string reference;
    std::string error;
  };
  // The prefix must match exactly, with its case and closing slash. With nothing after the slash
  // the reference means the folder itself, which is refused like the subfolder because neither is
  // a regular file. ".." is illegal even where the path would end inside, as in
  // "sub/../sub/a.png", and so are a leading ".", a colon and a leading separator of either kind.
  const Case cases[] = {
      {"ASSET://listing-assets/sub/a.png", not_controlled},
      {"asset://listing-assets2/b.png", not_controlled},
      {"asset://listing-assets", not_controlled},
      {"asset://listing-assets/../listing-assets2/b.png", illegal},
      {"asset://listing-assets/sub/../sub/a.png", illegal},
      {"asset://listing-assets/./sub/a.png", illegal},
      {"asset://listing-assets/C:x", illegal},
      {"asset://listing-assets/\\sub\\a.png", illegal},
      {"asset://listing-assets//sub/a.png", illegal},
      {"asset://listing-assets/missing.png", "Product DNA 商品源图不可读取：文件或文件夹不存在，请检查它是否已被移动或删除"},
      {"asset://listing-assets/out-link.png", outside},
      {"asset://listing-assets/pipe.png", outside},
      {"asset://listing-assets/sub", outside},
      {"asset://listing-assets/", outside},
      // Under a picture's name, but no whole picture: never the product's look.
      {"asset://listing-assets/empty.png", "照片「empty.png」是空文件"},
      {"asset://listing-assets/text.png", "照片「text.png」不是 JPEG、PNG 或 WebP 图片"},
      {"asset://listing-assets/cut.jpg", "照片「cut.jpg」已损坏或不完整，无法解码"},
  };
  for (const auto& c : cases) {
    ProductDna dna = dna_for(c.reference);
    // The copy covers the whole record, so a failed check may not even move updated_at.
    const ProductDna before = dna;
    auto checked = validate_product_dna_images(dna, assets_);
    ASSERT_FALSE(checked) << c.reference;
    EXPECT_EQ(checked.error(), c.error) << c.reference;
    EXPECT_EQ(dna, before) << c.reference;
  }

  ProductDna no_primary = dna_for("asset://listing-assets/sub/a.png");
  no_primary.visual_identity.original_images[0].primary = false;
  EXPECT_EQ(check_outcome(no_primary, assets_), "Product DNA 缺少主商品图");
  // An empty reference leaves no image entry at all and ends in the same error as an entry that is
  // not primary. The assignment yields no_primary itself, which the check can take by reference.
  EXPECT_EQ(check_outcome(no_primary = dna_for(""), assets_), "Product DNA 缺少主商品图");

  ProductDna no_folder = dna_for("asset://listing-assets/sub/a.png");
  EXPECT_EQ(check_outcome(no_folder, dir_ / "nowhere"),
            "商品素材目录不可用：文件或文件夹不存在，请检查它是否已被移动或删除");

  // A file the reader may not open.
  fs::permissions(assets_ / "sub" / "a.png", fs::perms::none);
  // Root reads files whatever their permission bits, so the check has to run without privileges
  // for the removed permissions to count.
  const bool refused = lumora::testing::run_unprivileged(dir_.path(), [&] {
    ProductDna dna = dna_for("asset://listing-assets/sub/a.png");
    if (check_outcome(dna, assets_) != "无法读取商品源图：没有访问权限，请检查文件或文件夹的权限后重试") throw 1;
  });
  EXPECT_TRUE(refused);
}

TEST_F(DnaImageCheck, FingerprintsTheFirstPrimaryPhoto) {
  struct Case {
    std::string reference;
    std::string digest;
  };
  // A "." inside the path is dropped and an inner backslash separates folders, so the first two
  // references both reach sub/a.png. The digests are computed from the bytes in memory, not
  // through the check.
  const Case cases[] = {
      {"asset://listing-assets/sub/./a.png", sha256_hex(photo_)},
      {"asset://listing-assets/sub\\a.png", sha256_hex(photo_)},
      {"asset://listing-assets/b.jpg", sha256_hex(other_photo_)},
  };
  for (const auto& c : cases) {
    ProductDna dna = dna_for(c.reference);
    // This is no valid time, so the parse further down succeeds only if the check wrote a new one.
    dna.updated_at = "before";
    ASSERT_TRUE(validate_product_dna_images(dna, assets_)) << c.reference;
    EXPECT_EQ(dna.visual_identity.primary_image_hash, c.digest);
    EXPECT_EQ(dna.visual_identity.original_images[0].sha256, c.digest);
    // Only primary_image_hash leaves the list; the other six names stay, still in order.
    EXPECT_EQ(dna.missing_evidence, (std::vector<std::string>{"alpha_mask", "contour_signature", "key_part_regions",
                                                              "logo_regions", "part_count", "product_bounds"}));
    EXPECT_TRUE(dna.confirmed);
    EXPECT_TRUE(parse_rfc3339(dna.updated_at)) << dna.updated_at;
  }

  // Only the first primary photo is examined; a later broken one is not.
  ProductDna two = dna_for("asset://listing-assets/b.jpg");
  // This entry is primary too and its path is illegal, so the check would fail if it went past the
  // first primary photo.
  two.visual_identity.original_images.push_back({"asset://listing-assets/../x", std::nullopt, "side", true, true});
  ASSERT_TRUE(validate_product_dna_images(two, assets_));
  EXPECT_FALSE(two.visual_identity.original_images[1].sha256);

  // A blank name or photo rights not confirmed pass the check unconfirmed.
  ProductDna blank_name = build_product_dna_from_facts(" 　", "", {}, "asset://listing-assets/b.jpg");
  ASSERT_TRUE(validate_product_dna_images(blank_name, assets_));
  EXPECT_FALSE(blank_name.confirmed);
  // Missing rights do not stop the fingerprint: the digest is stored and only the confirmation is
  // withheld.
  ProductDna no_rights = dna_for("asset://listing-assets/b.jpg");
  no_rights.visual_identity.original_images[0].rights_confirmed = false;
  ASSERT_TRUE(validate_product_dna_images(no_rights, assets_));
  EXPECT_TRUE(no_rights.visual_identity.primary_image_hash);
  EXPECT_FALSE(no_rights.confirmed);
  // Name, primary photo and rights are all present here, but without a passed check the DNA does
  // not count as confirmed.
  EXPECT_FALSE(product_dna_is_confirmed(dna_for("asset://listing-assets/b.jpg")));
}

}  // namespace
}  // namespace lumora::product_engine
