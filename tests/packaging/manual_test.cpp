#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/packaging_support.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// The manual's chapters: the heading and every screenshot each names.
struct Chapters {
  std::vector<std::string> headings;
  std::set<std::string> screenshots;
};

Chapters read_chapters() {
  Chapters chapters;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "docs/manual")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  const std::regex picture(R"(\]\((screenshots/[^)]+)\))");
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    chapters.headings.push_back(line.starts_with("# ") ? line.substr(2) : "no heading in " + file.string());
    for (; in; std::getline(in, line)) {
      for (std::sregex_iterator it(line.begin(), line.end(), picture), end; it != end; ++it) {
        chapters.screenshots.insert((*it)[1]);
      }
    }
  }
  return chapters;
}

// The pictures `pdfimages -list` lists (a transparency mask, type "smask",
// belongs to the picture before it).
int count_pictures(const std::string& listing) {
  int count = 0;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string page;
    std::string number;
    std::string type;
    fields >> page >> number >> type;
    if (!page.empty() && std::isdigit(static_cast<unsigned char>(page[0])) && type == "image") ++count;
  }
  return count;
}

TEST(UserManualPdf, HoldsEveryChapterItsScreenshotsAndTheEmbeddedChineseFont) {
  const fs::path pdf = kBinaryDir / "resources" / kManualName;
  ASSERT_TRUE(fs::is_regular_file(pdf)) << pdf;
  // A real file the build wrote, not a link into the source tree.
  EXPECT_FALSE(fs::is_symlink(kBinaryDir / "resources"));
  const Chapters chapters = read_chapters();
  ASSERT_EQ(chapters.headings.size(), 10u);

  auto info = run_process({"/usr/bin/pdfinfo", pdf.string()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  std::smatch pages_match;
  ASSERT_TRUE(std::regex_search(info.out, pages_match, std::regex(R"(Pages:\s+(\d+))"))) << info.out;
  const int pages = std::stoi(pages_match[1]);
  EXPECT_GE(pages, static_cast<int>(chapters.headings.size()) + 1);  // a cover, then a page or more a chapter

  // The CJK font travels inside the file.
  auto fonts = run_process({"/usr/bin/pdffonts", pdf.string()});
  ASSERT_EQ(fonts.exit_code, 0) << fonts.err;
  EXPECT_TRUE(std::regex_search(fonts.out, std::regex(R"(\+WenQuanYiZenHei\s+CID TrueType\s+Identity-H\s+yes)")))
      << fonts.out;
  EXPECT_EQ(fonts.out.find(" no  "), std::string::npos) << "a font is not embedded:\n" << fonts.out;

  // Every chapter heading is real text.
  auto text = run_process({"/usr/bin/pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const auto& heading : chapters.headings) EXPECT_NE(text.out.find(heading), std::string::npos) << heading;

  // One picture a screenshot, and the brand mark on the cover.
  auto images = run_process({"/usr/bin/pdfimages", "-list", pdf.string()});
  ASSERT_EQ(images.exit_code, 0) << images.err;
  EXPECT_EQ(count_pictures(images.out), static_cast<int>(chapters.screenshots.size()) + 1)
      << images.out;
  EXPECT_GE(chapters.screenshots.size(), 5u);
  for (const auto& shot : chapters.screenshots) {
    EXPECT_TRUE(fs::is_regular_file(kBinaryDir / "manual" / shot)) << shot;
  }

  // Every page renders.
  TempDir rendered;
  auto render = run_process({"/usr/bin/pdftoppm", "-r", "24", "-png", pdf.string(), (rendered / "page").string()});
  ASSERT_EQ(render.exit_code, 0) << render.err;
  int rendered_pages = 0;
  for (const auto& entry : fs::directory_iterator(rendered.path())) {
    ++rendered_pages;
    EXPECT_TRUE(png_size(entry.path()).has_value()) << entry.path();
  }
  EXPECT_EQ(rendered_pages, pages);
}

}  // namespace
}  // namespace lumora::testing
