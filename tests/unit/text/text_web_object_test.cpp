/*
 * Drives a TextWebObject through a BridgeHarness: each test sends a "text.<name>" call with JSON
 * parameters and reads back the first answer as "s <payload>" on success or "f <payload>" on
 * failure. The fixture sets the proxy port to 5000 so the URLs in answers can be compared
 * literally, and restores the previous port when it is destroyed. Fonts and rendered images go to
 * fresh directories, and the screen scale is fixed at 2.0. The tests cover the render answers,
 * zero dpi, the error code for each kind of bad request, and the order of the font list; a
 * separate test checks sortFontCatalogue on its own.
 */
#include "core/main_queue.h"
#include "http/proxy_address.h"
#include "support/bridge_harness.h"
#include "text/font_catalogue.h"
#include "text/text_web_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kSystemFonts = "/usr/share/fonts/truetype/dejavu";

class TextWebObjectTest : public ::testing::Test {
 protected:
  TextWebObjectTest() { ProxyAddress::setPort(5000); }
  ~TextWebObjectTest() override { ProxyAddress::setPort(savedPort); }

  // The first answer of the call: "s <payload>" or "f <payload>".
  std::string call(const std::string& name, const nlohmann::json& parameters) {
    bridge.page().clear();
    // A null parameters value is sent as no parameters at all, which the error-code test expects
    // to fail with code 12.
    bridge.send("text." + name, parameters.is_null() ? std::nullopt : std::optional(parameters.dump()),
                {.success = "s", .failure = "f", .extra = ""});
    // With no answer the call reads as "nothing", which no expectation accepts; otherwise only the
    // last answer collected is reported.
    auto answers = BridgeHarness::answersIn(bridge.awaitAnswers(1, 60));
    if (answers.empty()) return "nothing";
    return answers.back().id + " " + answers.back().payload;
  }
  nlohmann::json success(const std::string& name, const nlohmann::json& parameters) {
    auto answer = call(name, parameters);
    EXPECT_THAT(answer, StartsWith("s ")) << answer;
    // A failed call is not parsed, so it yields null JSON instead of a parse error.
    return answer.starts_with("s ") ? nlohmann::json::parse(answer.substr(2)) : nlohmann::json();
  }

  // Member initialisers run before the constructor body, so this holds the port in force before
  // the fixture switched to 5000, and the destructor puts it back.
  uint16_t savedPort = ProxyAddress::port();
  fs::path fonts = freshDirectory("fonts");
  fs::path output = freshDirectory("rendered");
  // The scale callback's 2.0 is the screen scale the preview numbers depend on; the output
  // directory is handed over as a callback reading the fixture's own member.
  BridgeHarness bridge{{std::make_shared<TextWebObject>(
      TextWebObject::Options{fonts, [this] { return output; }, [] { return 2.0; }, "en"})}};
};

const std::string kHtml = "<p><span style=\"font-family: DejaVu Sans; font-size: 4mm\">Hello</span></p>";

TEST_F(TextWebObjectTest, RendersAndAnswersWithTheFileFacts) {
  auto answer = success("renderHTML", {{"html", kHtml}, {"width", 50}, {"height", 10}, {"dpi", 300}, {"forceCenter", false}});
  EXPECT_THAT(answer["url"].get<std::string>(), StartsWith("http://localhost:5000/_file/"));
  EXPECT_THAT(answer["url"].get<std::string>(), HasSubstr(output.string()));
  // 50 mm at 300 dpi is 50 / 25.4 × 300 = 590.55, rounded to 591 pixels; 10 mm gives 118.11,
  // rounded to 118.
  EXPECT_EQ(answer["width"], 591);
  EXPECT_EQ(answer["height"], 118);
  EXPECT_EQ(answer["isClipped"], false);
  // The checksum is checked only for its length of 24 characters.
  EXPECT_EQ(answer["checksum"].get<std::string>().size(), 24u);
  EXPECT_GT(answer["sizeInBytes"].get<int64_t>(), 100);

  // On a screen of scale 2, 100 mm shown 200 points wide is 400 pixels wide.
  auto preview = success("renderPreviewHTML",
                         {{"html", kHtml}, {"width", 100}, {"height", 20}, {"targetWidth", 200}, {"forceCenter", true}});
  EXPECT_EQ(preview["width"], 400);
  // The height keeps the box's proportions: 400 pixels for 100 mm is 4 per mm, so 20 mm is 80
  // pixels.
  EXPECT_EQ(preview["height"], 80);
}

TEST_F(TextWebObjectTest, ZeroDpiIsASuccessWithoutAnImage) {
  // Matches the renderer, where dpi 0 writes no file: the answer is still a success, with zero
  // sizes and an empty checksum.
  auto answer = success("renderHTML", {{"html", kHtml}, {"width", 50}, {"height", 10}, {"dpi", 0}, {"forceCenter", false}});
  EXPECT_EQ(answer["width"], 0);
  EXPECT_EQ(answer["height"], 0);
  EXPECT_EQ(answer["sizeInBytes"], 0);
  EXPECT_EQ(answer["checksum"], "");
}

TEST_F(TextWebObjectTest, ErrorCodes) {
  struct Case {
    const char* function;
    nlohmann::json parameters;
    const char* answer;
    // Whether the call must leave a log line; non-positive width or height is refused silently,
    // while every other case listed logs.
    bool logged = true;
  };
  // One byte more than the limit is allowed.
  const std::string tooLong(TextWebObject::maximumHTMLBytes() + 1, 'a');
  for (const auto& [function, parameters, answer, logged] : std::vector<Case>{
           {"renderHTML", {{"html", kHtml}, {"width", 0}, {"height", 10}, {"dpi", 300}, {"forceCenter", false}}, "f 12", false},
           {"renderHTML", {{"html", kHtml}, {"width", 10}, {"height", -1}, {"dpi", 300}, {"forceCenter", false}}, "f 12", false},
           {"renderHTML", {{"html", kHtml}, {"width", 10}, {"height", 10}, {"forceCenter", false}}, "f 12"},
           {"renderHTML", {{"html", kHtml}, {"width", "10"}, {"height", 10}, {"dpi", 1}, {"forceCenter", false}}, "f 12"},
           {"renderHTML", nullptr, "f 12"},
           {"renderHTML", {{"html", tooLong}, {"width", 10}, {"height", 10}, {"dpi", 300}, {"forceCenter", false}}, "f 12"},
           {"renderPreviewHTML", {{"html", kHtml}, {"width", 0}, {"height", 10}, {"targetWidth", 100}, {"forceCenter", false}}, "f 12", false},
           {"renderHTML", {{"html", kHtml}, {"width", 10}, {"height", 10}, {"dpi", -300}, {"forceCenter", false}}, "f 110"},
           // 2³¹ pixels on a side, and a font size no print needs.
           {"renderHTML", {{"html", kHtml}, {"width", 10}, {"height", 1000}, {"dpi", 60000000}, {"forceCenter", false}}, "f 110"},
           {"renderHTML", {{"html", "<span style='font-size:1000000mm'>x</span>"}, {"width", 10}, {"height", 10}, {"dpi", 300}, {"forceCenter", false}}, "f 110"},
       }) {
    LogCapture log;
    // The dump is cut to 200 characters so the oversized HTML does not flood the failure message.
    EXPECT_EQ(call(function, parameters), answer) << parameters.dump().substr(0, 200);
    EXPECT_EQ(!log.texts().empty(), logged) << parameters.dump().substr(0, 200);
  }
}

TEST_F(TextWebObjectTest, FontListPutsTheApplicationsFontsFirstAndSortsByNameAndTraits) {
  // The application ships DejaVu Sans, which the system has too.
  fs::copy_file(kSystemFonts / "DejaVuSans.ttf", fonts / "DejaVuSans.ttf");
  fs::copy_file(kSystemFonts / "DejaVuSans-Bold.ttf", fonts / "DejaVuSans-Bold.ttf");
  // A copy under an .otf name must add no entry: the expected DejaVu Sans list below holds only
  // the two .ttf files.
  fs::copy_file(kSystemFonts / "DejaVuSans.ttf", fonts / "ignored.otf");
  auto list = success("getFonts", nullptr);
  ASSERT_TRUE(list.is_array());
  std::vector<nlohmann::json> sans, mono;
  for (const auto& entry : list) {
    if (entry["name"] == "DejaVu Sans") sans.push_back(entry);
    if (entry["name"] == "DejaVu Sans Mono") mono.push_back(entry);
  }
  // Fonts in the application's directory get a path under /_data/fonts/ on the proxy port.
  EXPECT_THAT(sans, ElementsAre(nlohmann::json{{"bold", false}, {"displayNames", {{"c", "DejaVu Sans"}}}, {"italic", false},
                                               {"name", "DejaVu Sans"}, {"path", "http://localhost:5000/_data/fonts/DejaVuSans.ttf"}},
                                nlohmann::json{{"bold", true}, {"displayNames", {{"c", "DejaVu Sans"}}}, {"italic", false},
                                               {"name", "DejaVu Sans"}, {"path", "http://localhost:5000/_data/fonts/DejaVuSans-Bold.ttf"}}));
  ASSERT_GE(mono.size(), 2u);
  // DejaVu Sans Mono is only among the system fonts, so its path is empty.
  EXPECT_EQ(mono[0], (nlohmann::json{{"bold", false}, {"displayNames", {{"c", "DejaVu Sans Mono"}}}, {"italic", false},
                                     {"name", "DejaVu Sans Mono"}, {"path", ""}}));
  EXPECT_EQ(mono.back()["bold"], true);
  // Each entry once, in order.
  for (std::size_t i = 1; i < list.size(); ++i) {
    auto before = std::tuple(list[i - 1]["name"].get<std::string>(), list[i - 1]["bold"].get<bool>(), list[i - 1]["italic"].get<bool>());
    auto after = std::tuple(list[i]["name"].get<std::string>(), list[i]["bold"].get<bool>(), list[i]["italic"].get<bool>());
    // A strictly rising (name, bold, italic) tuple proves both the order and that no entry
    // repeats; the names compare as std::string, byte by byte.
    EXPECT_LT(before, after) << list[i].dump();
  }
}

TEST(FontCatalogueOrder, ByCodePointThenBoldThenItalic) {
  // The aggregate's fields run bold, displayNames, italic, name, path, as in the JSON entries
  // above.
  auto entry = [](std::string name, bool bold, bool italic) { return FontDescriptor{bold, {name}, italic, name, ""}; };
  std::vector<FontDescriptor> list{entry("arial", false, false), entry("Émile", false, false), entry("Zed", true, true),
                                   entry("Zed", true, false),     entry("Zed", false, true),    entry("Arial", true, false),
                                   entry("Zed", false, false),    entry("Arial", false, false)};
  sortFontCatalogue(list);
  std::vector<std::string> order;
  for (const auto& font : list) order.push_back(font.name + (font.bold ? " b" : "") + (font.italic ? " i" : ""));
  // Names compare by code point, so every upper-case ASCII name precedes "arial", and "Émile"
  // (U+00C9) comes after both. Within a name, regular comes before bold, and italic comes after
  // upright.
  EXPECT_THAT(order, ElementsAre("Arial", "Arial b", "Zed", "Zed i", "Zed b", "Zed b i", "arial", "Émile"));
}

}  // namespace
}  // namespace atelier::test
