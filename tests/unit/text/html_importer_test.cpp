/*
 * Checks HtmlImporter on table-driven HTML snippets and on inputs it must refuse or survive. Each
 * Expect case gives the plain text the import must produce and the attributes at one byte of it:
 * font, colour, decorations, spacing and, where set, paragraph alignment and line height, with
 * defaults that describe unstyled text. Every case is also checked for runs that cover the whole
 * text without gaps. Further tests cover out-of-range sizes, over-long input, empty input, deep
 * nesting and bytes that are not UTF-8.
 */
#include "support/test_environment.h"
#include "text/html_importer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace atelier::test {
namespace {

// CSS pixels per millimetre and per point, from 96 pixels to the inch: 10mm is about 37.8 px and
// 18pt is 24 px.
constexpr double kMM = 96 / 25.4;
constexpr double kPT = 96.0 / 72;

// What one character of the imported text carries.
struct Expect {
  const char* html;
  std::string text;
  // Attributes are compared only at this offset; the rest of the text is checked only for its
  // characters and its runs.
  std::size_t at = 0;  // byte offset checked
  // These defaults are what a case expects for text with no styling.
  std::string family = "serif";
  double size = 12;
  int weight = 400;
  bool italic = false;
  Color color{};
  bool underline = false;
  bool strikethrough = false;
  double letterSpacing = 0;
  // Alignment is checked only when set, and line height only when above 0.
  std::optional<TextAlignment> alignment{};
  double lineHeight = 0;
};

// Test lists show the case's HTML, cut short.
void PrintTo(const Expect& expect, std::ostream* out) { *out << std::string_view(expect.html).substr(0, 40); }

// Parameterised over Expect; each value listed below becomes one test.
class ImporterCases : public ::testing::TestWithParam<Expect> {};

TEST_P(ImporterCases, TextAndAttributes) {
  const auto& expect = GetParam();
  auto text = HtmlImporter::import(expect.html);
  ASSERT_TRUE(text) << expect.html;
  EXPECT_EQ(text->text, expect.text);
  const auto* attributes = text->attributesAt(expect.at);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->font.family, expect.family);
  EXPECT_NEAR(attributes->font.size, expect.size, 1e-9);
  EXPECT_EQ(attributes->font.weight, expect.weight);
  EXPECT_EQ(attributes->font.italic, expect.italic);
  EXPECT_EQ(attributes->color, expect.color);
  EXPECT_EQ(attributes->underline, expect.underline);
  EXPECT_EQ(attributes->strikethrough, expect.strikethrough);
  EXPECT_NEAR(attributes->letterSpacing, expect.letterSpacing, 1e-9);
  if (expect.alignment) {
    ASSERT_TRUE(attributes->paragraphStyle);
    EXPECT_EQ(attributes->paragraphStyle->alignment, *expect.alignment);
  }
  // Line height must be both the minimum and the maximum, so the line is fixed at that height.
  if (expect.lineHeight > 0) {
    ASSERT_TRUE(attributes->paragraphStyle);
    EXPECT_NEAR(attributes->paragraphStyle->minimumLineHeight, expect.lineHeight, 1e-9);
    EXPECT_NEAR(attributes->paragraphStyle->maximumLineHeight, expect.lineHeight, 1e-9);
  }
  // Runs cover the text without gaps.
  std::size_t covered = 0;
  // Each run must start where the previous one ended, and the last must end at the end of the
  // text.
  for (const auto& run : text->runs) {
    EXPECT_EQ(run.start, covered);
    covered += run.length;
  }
  EXPECT_EQ(covered, text->text.size());
}

// Offsets pick the byte whose attributes matter: in "one\ntwo\n" byte 4 is the t, in "and under"
// byte 3 is the blank, which stays plain, and in "unclosed tags" byte 9 is the t, still bold and
// italic. Sizes: 1.5em inside 20px gives 30 px, font size 7 gives 48 px, and an unknown unit keeps
// 12. Font families are joined by commas without their quotes, and a quoted semicolon stays part
// of the name; unknown colours and broken declarations keep the defaults.
INSTANTIATE_TEST_SUITE_P(
    Html, ImporterCases,
    ::testing::Values(
        Expect{.html = "plain", .text = "plain"},
        Expect{.html = "<p>one</p><p>two</p>", .text = "one\ntwo\n", .at = 4},
        Expect{.html = "<p>a<br>b</p><p><br></p><p>c</p>", .text = "a\nb\n\nc\n"},
        Expect{.html = "<p>  many   blanks\n and\tlines  </p>", .text = "many blanks and lines\n"},
        // A collapsed blank stays with the text before it and never ends a line.
        Expect{.html = "and <u>under</u>", .text = "and under", .at = 3},
        Expect{.html = "<u>x </u> <u>y</u>", .text = "x y", .at = 1, .underline = true},
        Expect{.html = "a <br> b <p>c </p>", .text = "a\nb\nc\n", .at = 2},
        Expect{.html = "<span style='font-size:10mm'>mm</span>", .text = "mm", .size = 10 * kMM},
        Expect{.html = "<span style=\"font-size: 18pt\">pt</span>", .text = "pt", .size = 18 * kPT},
        Expect{.html = "<span style='font-size:20px'>px</span>", .text = "px", .size = 20},
        Expect{.html = "<span style='font-size:20px'><span style='font-size:1.5em'>em</span></span>", .text = "em",
               .size = 30},
        Expect{.html = "<span style='font-size:huge'>bad unit</span>", .text = "bad unit"},
        Expect{.html = "<span style=\"font-family: 'DejaVu Sans Mono', monospace\">f</span>", .text = "f",
               .family = "DejaVu Sans Mono,monospace"},
        Expect{.html = "<span style='font-family:\"A;B\"'>quoted semicolon</span>", .text = "quoted semicolon",
               .family = "A;B"},
        Expect{.html = "<span style='font-weight:bold'>b</span>", .text = "b", .weight = 700},
        Expect{.html = "<span style='font-weight: 300'>light</span>", .text = "light", .weight = 300},
        Expect{.html = "<span style='font-style:italic'>i</span>", .text = "i", .italic = true},
        Expect{.html = "<b>x<i>y</i></b>", .text = "xy", .at = 1, .weight = 700, .italic = true},
        Expect{.html = "<strong><em>z</em></strong>", .text = "z", .weight = 700, .italic = true},
        Expect{.html = "<u>under</u>", .text = "under", .underline = true},
        Expect{.html = "<span style='text-decoration: underline line-through'>d</span>", .text = "d",
               .underline = true, .strikethrough = true},
        Expect{.html = "<span style='color:#ff0000'>red</span>", .text = "red", .color = {1, 0, 0, 1}},
        Expect{.html = "<span style='color: rgb(0, 0, 255)'>blue</span>", .text = "blue", .color = {0, 0, 1, 1}},
        Expect{.html = "<span style='color:rgba(0,255,0,0.5)'>green</span>", .text = "green",
               .color = {0, 1, 0, 0.5}},
        Expect{.html = "<span style='color:white'>named</span>", .text = "named", .color = {1, 1, 1, 1}},
        Expect{.html = "<span style='color:nonsense'>kept</span>", .text = "kept"},
        Expect{.html = "<font face='DejaVu Serif' color='#00f' size='7'>font</font>", .text = "font",
               .family = "DejaVu Serif", .size = 48, .color = {0, 0, 1, 1}},
        Expect{.html = "<span style='letter-spacing: 2mm'>s</span>", .text = "s", .letterSpacing = 2 * kMM},
        Expect{.html = "<p style='text-align:center'>c</p>", .text = "c\n", .alignment = TextAlignment::center},
        Expect{.html = "<p align='right'>r</p>", .text = "r\n", .alignment = TextAlignment::right},
        Expect{.html = "<div style='text-align: justify'>j</div>", .text = "j\n",
               .alignment = TextAlignment::justified},
        Expect{.html = "<p style='line-height: 5mm'>l</p>", .text = "l\n", .lineHeight = 5 * kMM},
        Expect{.html = "a &amp; b &lt;c&gt; &quot;d&quot; &eacute;&#8364;&nbsp;e", .text = "a & b <c> \"d\" é€\u00a0e"},
        Expect{.html = "<html><head><title>t</title><style>p{}</style><script>x()</script></head>"
                       "<body><p>shown</p></body></html>",
               .text = "shown\n"},
        Expect{.html = "<blink>unknown</blink> <custom-tag a=b>markup</custom-tag><!-- note -->", .text = "unknown markup"},
        Expect{.html = "<p><span style='font-weight:bold'>unclosed <i>tags", .text = "unclosed tags\n", .at = 9,
               .weight = 700, .italic = true},
        Expect{.html = "<span style=';;:;color;font-size:;'>odd style</span>", .text = "odd style"}));

TEST(HtmlImporter, RefusesSizesNoPrintNeedsAndTooMuchText) {
  // 1e400 overflows a double, and the other values lie far beyond printable sizes; each must be
  // refused and logged.
  for (const char* html : {"<span style='font-size:1000000mm'>x</span>", "<span style='font-size:1e400px'>x</span>",
                           "<span style='letter-spacing:99999cm'>x</span>", "<p style='line-height:1e9pt'>x</p>"}) {
    LogCapture log;
    auto text = HtmlImporter::import(html);
    ASSERT_FALSE(text) << html << " gave " << text->text;
    EXPECT_EQ(text.error(), HtmlImportError::outOfBounds);
    EXPECT_FALSE(log.texts().empty());
  }
  // 10 MB of text is refused before parsing.
  std::string huge = "<p>" + std::string(10 * 1024 * 1024, 'a') + "</p>";
  LogCapture log;
  auto text = HtmlImporter::import(huge);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), HtmlImportError::outOfBounds);
  // The log names length as the reason.
  EXPECT_THAT(log.texts(), ::testing::Contains(::testing::HasSubstr("too long")));
}

TEST(HtmlImporter, EmptyInputIsUnreadableAndDeepNestingIsNoProblem) {
  // An empty string is refused as unreadable rather than giving empty text.
  auto empty = HtmlImporter::import("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), HtmlImportError::unreadable);

  // Nesting as deep as an editor makes is read; absurd nesting gets an answer, not a crash.
  for (int depth : {200, 100000}) {
    // Only the 200-deep case checks its text; the 100000-deep case only has to give a result.
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<span>";
    deep += "deep";
    auto text = HtmlImporter::import(deep);
    ASSERT_TRUE(text);
    if (depth == 200) {
      EXPECT_EQ(text->text, "deep");
    }
  }

  // Bytes that are not UTF-8 do not stop the import.
  auto broken = HtmlImporter::import("<p>ok \xff\xfe still</p>");
  // Only the start is checked, so what the invalid bytes turn into is left open.
  ASSERT_TRUE(broken);
  EXPECT_THAT(broken->text, ::testing::StartsWith("ok"));
}

}  // namespace
}  // namespace atelier::test
