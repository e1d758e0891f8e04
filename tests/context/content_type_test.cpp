// Content types of served answers: a file signature in the leading bytes
// decides before the extension (except for ".svg"), then the extension table.
#include <gtest/gtest.h>

#include <string>

#include "context/content_type.h"

namespace lumora::context {
namespace {

using namespace std::string_literals;

const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kJpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
const std::string kMp4 = "\0\0\0\x20" "ftypmp42\0\0\0\0mp42isom"s;
const std::string kWebp = "RIFF\x24\0\0\0WEBPVP8 "s;
const std::string kPage = "<!doctype html>\n<html lang=\"zh-CN\">"s;

struct Case {
  std::string body;
  std::string_view path;
  std::string_view type;
};

TEST(ContentType, SignatureFirstThenExtension) {
  const Case cases[] = {
      // Signatures win over the extension.
      {kPng, "velloa-mark.png", "image/png"},
      {kPng, "picture.js", "image/png"},
      {kJpeg, "photo", "image/jpeg"},
      {"GIF89a\x01\0"s, "a.gif", "image/gif"},
      {kWebp, "a.webp", "image/webp"},
      {kMp4, "ai-robot-ambient.mp4", "video/mp4"},
      {kMp4, "ambient.bin", "video/mp4"},
      {kPage, "assets/missing.js", "text/html"},
      {"  \n<HTML>"s, "x.txt", "text/html"},
      {"<div class=a>"s, "x.css", "text/html"},
      {"%PDF-1.7"s, "doc", "application/pdf"},
      {"PK\x03\x04"s, "a.json", "application/zip"},
      // No signature: the extension decides, compared exactly.
      {"const a = 1;"s, "assets/index-6v173tz6.js", "text/javascript"},
      {"export {};"s, "m.mjs", "text/javascript"},
      {":root{}"s, "assets/index-m5ojuy63.css", "text/css"},
      {"a{}"s, "s.less", "text/css"},
      {"{}"s, "data.json", "application/json"},
      {"{}"s, "data.jsonld", "application/ld+json"},
      {"a,b"s, "t.csv", "text/csv"},
      {"hello"s, "readme.txt", "text/plain"},
      {"x"s, "favicon.ico", "image/vnd.microsoft.icon"},
      {"x"s, "blob.bin", "application/octet-stream"},
      {"{\\rtf1"s, "letter.rtf", "application/rtf"},
      {"x"s, "a.JS", "text/html"},       // letter case matters
      {"x"s, "a.png", "text/html"},      // "png" is no extension of the table
      {"x"s, "page.htm", "text/html"},
      {"x"s, "LICENSE", "application/octet-stream"},
      {""s, "", "application/octet-stream"},
      // ".svg" skips the signatures: an XML opening does not make it XML.
      {"<?xml version=\"1.0\"?><svg/>"s, "icon.svg", "image/svg+xml"},
      {"<?xml version=\"1.0\"?><a/>"s, "feed", "text/xml"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, "icon.svg", "image/svg+xml"},
      // Almost signatures.
      {"<abbr>"s, "a.css", "text/css"},
      {"<html"s, "a.js", "text/javascript"},
      {"BMW is a brand"s, "a.txt", "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type_for(c.body, c.path), c.type) << "path " << c.path;
  }
}

}  // namespace
}  // namespace lumora::context
