/*
 * Turns HTML text into StyledText. libxml2's HTML parser, in recovering mode, builds a tree, and
 * an Import walks it depth first. Each child gets a copy of its parent's TextAttributes; text is
 * appended with collapsed white space, and line breaks go around block elements. Formatting tags,
 * <font>, align attributes and style declarations change the attributes, and a length beyond
 * HtmlImporter::kMaximumLength ends the import with outOfBounds. The parser is initialized once
 * per process before the first parse.
 */
#include "text/html_importer.h"

#include "core/logging.h"
#include "core/text_helpers.h"
#include "text/css_values.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace atelier {
namespace {

constexpr const char* kSource = "TextRendering/HtmlImporter";

struct DocumentDeleter {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

// Case-insensitive, since HTML tag names may be written in any case.
bool named(const xmlNode* node, const char* name) {
  return xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

template <std::size_t N>
bool namedAny(const xmlNode* node, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (named(node, name)) return true;
  }
  return false;
}

constexpr const char* kBlocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol",
                                   "blockquote", "pre", "address", "center", "section", "article", "header",
                                   "footer", "table", "tr", "dl", "dt", "dd"};
constexpr const char* kSkipped[] = {"head", "script", "style", "title", "meta", "link", "template", "noscript",
                                    "object", "iframe", "svg", "math"};

// An absent attribute reads as empty. xmlGetProp returns a copy, which is freed here after
// copying.
std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string result(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return result;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The import of one document: walks the tree with an explicit stack (deep
// nesting must not exhaust the thread's stack) and collapses white space as
// a browser does.
class Import {
 public:
  // Each frame is visited twice: first to handle the node and push its children, then, once they
  // have all been popped, to end a block. Text, <br> and skipped nodes are finished on the first
  // visit.
  std::expected<StyledText, HtmlImportError> run(xmlNode* root) {
    struct Frame {
      xmlNode* node;
      TextAttributes attributes;
      bool block;
      bool entered;
    };
    std::vector<Frame> stack;
    stack.push_back({root, {}, false, false});
    while (!stack.empty()) {
      auto& frame = stack.back();
      if (frame.entered) {
        if (frame.block) endBlock();
        stack.pop_back();
        continue;
      }
      frame.entered = true;
      // Copied out because the pushes below may reallocate the stack and leave `frame` dangling.
      xmlNode* node = frame.node;
      TextAttributes attributes = frame.attributes;
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content) text(reinterpret_cast<const char*>(node->content), attributes);
        stack.pop_back();
        continue;
      }
      if (node->type == XML_ELEMENT_NODE) {
        if (namedAny(node, kSkipped)) {
          stack.pop_back();
          continue;
        }
        if (named(node, "br")) {
          lineBreak(attributes);
          stack.pop_back();
          continue;
        }
        // One value out of bounds ends the whole import, and the text built so far is dropped.
        if (!style(node, attributes)) return std::unexpected(HtmlImportError::outOfBounds);
        // Recorded on the frame so that the second visit knows to end the block.
        frame.block = namedAny(node, kBlocks);
        if (frame.block) startBlock();
      } else if (node->type != XML_DOCUMENT_NODE && node->type != XML_HTML_DOCUMENT_NODE) {
        stack.pop_back();
        continue;
      }
      // Children go on the stack last first, so the first is handled next.
      std::size_t mark = stack.size();
      for (xmlNode* child = node->children; child; child = child->next) {
        stack.push_back({child, attributes, false, false});
      }
      // Children A, B, C pushed in order sit as A, B, C with C on top; after reversing, A is on
      // top.
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
    return std::move(result_);
  }

 private:
  // Empty text counts as a line start, so no newline opens the document and none doubles another.
  bool atLineStart() const { return result_.text.empty() || result_.text.back() == '\n'; }

  void startBlock() {
    dropTrailingSpace();
    // The newline takes the previous run's attributes, not the new block's.
    if (!atLineStart()) result_.append("\n", lastAttributes());
  }
  // Adjacent blocks share one newline: "<p>a</p><p>b</p>" gives "a\nb\n", because the second start
  // finds a line start.
  void endBlock() {
    dropTrailingSpace();
    if (!atLineStart()) result_.append("\n", lastAttributes());
  }
  void lineBreak(const TextAttributes& attributes) {
    dropTrailingSpace();
    // Unlike a block edge, every <br> adds a newline, so two of them make an empty line.
    result_.append("\n", attributes);
  }
  TextAttributes lastAttributes() const {
    return result_.runs.empty() ? TextAttributes{} : result_.runs.back().attributes;
  }
  // A line never ends in a collapsed blank, as in a browser.
  void dropTrailingSpace() {
    // Cuts the text to its length less one, which removes the final blank.
    if (!result_.text.empty() && result_.text.back() == ' ') result_.eraseTail(result_.text.size() - 1);
  }

  // White space collapses to one blank, kept with the text before it.
  void text(const char* content, const TextAttributes& attributes) {
    std::string piece;
    for (const char* c = content; *c; ++c) {
      if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\f') {
        // Looks at the piece, or at the result when the piece is empty, so a blank is never
        // doubled across text nodes. At a line start, " a \n b " becomes "a b ", and the trailing
        // blank waits for the next text or a block end.
        const bool afterBlank = piece.empty() ? (atLineStart() || result_.text.back() == ' ') : piece.back() == ' ';
        if (!afterBlank) piece += ' ';
        continue;
      }
      piece += *c;
    }
    result_.append(piece, attributes);
  }

  // Applies the element's own formatting and style attribute. False when a
  // value is beyond bounds.
  bool style(const xmlNode* node, TextAttributes& attributes) {
    auto& font = attributes.font;
    // Tag formatting is applied before the style attribute, so the style attribute can override
    // it.
    if (named(node, "b") || named(node, "strong")) font.weight = 700;
    if (named(node, "i") || named(node, "em") || named(node, "cite") || named(node, "var")) font.italic = true;
    if (named(node, "u") || named(node, "ins")) attributes.underline = true;
    if (named(node, "s") || named(node, "strike") || named(node, "del")) attributes.strikethrough = true;
    if (named(node, "font")) {
      if (auto face = attribute(node, "face"); !face.empty()) font.family = cssFontFamily(face);
      if (auto color = cssColor(attribute(node, "color"))) attributes.color = *color;
      if (auto size = leadingNumber(attribute(node, "size"))) {
        // The seven sizes of <font size>, in CSS pixels.
        static constexpr double kSizes[] = {10, 13, 16, 18, 24, 32, 48};
        // The size is rounded and clamped to 1..7: "5" is 24, "0" is 10 and "9" is 48. A sign is
        // read as part of the number, so "+2" is 13.
        font.size = kSizes[static_cast<int>(std::clamp(std::round(*size), 1.0, 7.0)) - 1];
      }
    }
    // Applied before the style attribute, so a text-align declaration wins over align.
    if (auto align = lowered(attribute(node, "align")); !align.empty()) setAlignment(attributes, align);
    for (const auto& [name, value] : cssDeclarations(attribute(node, "style"))) {
      if (!declaration(name, value, attributes)) return false;
    }
    return true;
  }

  // Creates the paragraph style on first use and leaves it absent for runs that set none.
  static ParagraphStyle& paragraph(TextAttributes& attributes) {
    if (!attributes.paragraphStyle) attributes.paragraphStyle = ParagraphStyle{};
    return *attributes.paragraphStyle;
  }

  static void setAlignment(TextAttributes& attributes, const std::string& value) {
    if (value == "left" || value == "start") paragraph(attributes).alignment = TextAlignment::left;
    if (value == "right" || value == "end") paragraph(attributes).alignment = TextAlignment::right;
    if (value == "center") paragraph(attributes).alignment = TextAlignment::center;
    if (value == "justify") paragraph(attributes).alignment = TextAlignment::justified;
  }

  // Infinity, which strtod gives for a huge exponent, fails this bound too.
  static bool bounded(double length) { return std::fabs(length) <= HtmlImporter::kMaximumLength; }

  bool declaration(const std::string& name, const std::string& value, TextAttributes& attributes) {
    auto& font = attributes.font;
    auto keyword = lowered(value);
    if (name == "font-family") {
      if (auto family = cssFontFamily(value); !family.empty()) font.family = family;
    } else if (name == "font-size") {
      // Relative sizes use the inherited size: "2em" under 16 is 32, and "150%" is 24. A value too
      // big is refused, while a zero or negative size is ignored.
      auto size = cssLength(value, font.size);
      if (size && !bounded(*size)) return refuse(name, value);
      if (size && *size > 0) font.size = *size;
    } else if (name == "font-weight") {
      // "lighter" is a fixed 300, not relative to the parent, and numbers count only between 1 and
      // 1000.
      if (keyword == "bold" || keyword == "bolder") font.weight = 700;
      else if (keyword == "normal") font.weight = 400;
      else if (keyword == "lighter") font.weight = 300;
      else if (auto weight = leadingNumber(keyword); weight && *weight >= 1 && *weight <= 1000) {
        font.weight = static_cast<int>(*weight);
      }
    } else if (name == "font-style") {
      if (keyword == "italic" || keyword.starts_with("oblique")) font.italic = true;
      else if (keyword == "normal") font.italic = false;
    } else if (name == "color") {
      if (auto color = cssColor(value)) attributes.color = *color;
    } else if (name == "text-decoration" || name == "text-decoration-line") {
      // "none" clears both before the others are read, so "underline" alone keeps any inherited
      // line-through.
      if (keyword.find("none") != std::string::npos) attributes.underline = attributes.strikethrough = false;
      if (keyword.find("underline") != std::string::npos) attributes.underline = true;
      if (keyword.find("line-through") != std::string::npos) attributes.strikethrough = true;
    } else if (name == "letter-spacing") {
      auto spacing = keyword == "normal" ? std::optional<double>(0) : cssLength(value, font.size);
      if (spacing && !bounded(*spacing)) return refuse(name, value);
      if (spacing) attributes.letterSpacing = *spacing;
    } else if (name == "line-height") {
      auto& style = paragraph(attributes);
      std::size_t consumed = 0;
      // A unitless number is a multiple: "1.5" under size 12 checks 18 against the bound, then
      // sets the multiple with fixed heights of 0. "18px" is not wholly consumed, so it falls to
      // cssLength, which fixes min and max at 18.
      auto number = leadingNumber(keyword, &consumed);
      if (keyword == "normal") {
        style.lineHeightMultiple = style.minimumLineHeight = style.maximumLineHeight = 0;
      } else if (number && consumed == keyword.size()) {
        if (*number < 0) return true;
        if (!bounded(*number * font.size)) return refuse(name, value);
        style.lineHeightMultiple = *number;
        style.minimumLineHeight = style.maximumLineHeight = 0;
      } else if (auto length = cssLength(value, font.size); length && *length >= 0) {
        if (!bounded(*length)) return refuse(name, value);
        style.minimumLineHeight = style.maximumLineHeight = *length;
        style.lineHeightMultiple = 0;
      }
    } else if (name == "text-align") {
      setAlignment(attributes, keyword);
    }
    return true;
  }

  // Returns false so a caller can return its result directly.
  static bool refuse(const std::string& name, const std::string& value) {
    logError(kSource, "import(_:)", "A value beyond any print size: " + logText(name + ": " + value, 200));
    return false;
  }

  StyledText result_;
};

// call_once makes concurrent first imports initialize the parser only once.
void initializeParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::expected<StyledText, HtmlImportError> HtmlImporter::import(std::string_view html) {
  if (html.size() > kMaximumBytes) {
    logError(kSource, "import(_:)", "The text is too long to render: " + std::to_string(html.size()) + " bytes");
    return std::unexpected(HtmlImportError::outOfBounds);
  }
  initializeParser();
  // Empty input is reported as unreadable, not as an empty text.
  if (html.empty()) return std::unexpected(HtmlImportError::unreadable);
  // Opened for it, the body takes bare text as it is (the parser would
  // otherwise wrap it in a paragraph of its own).
  const std::string document = "<html><body>" + std::string(html);
  // Recovers from broken markup, silences errors and warnings, never loads from the network, and
  // reads the bytes as UTF-8.
  std::unique_ptr<xmlDoc, DocumentDeleter> parsed(
      htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  if (!parsed) return std::unexpected(HtmlImportError::unreadable);
  // xmlDoc begins with the same fields as xmlNode, including type and children, which is all run
  // reads of the root.
  return Import().run(reinterpret_cast<xmlNode*>(parsed.get()));
}

}  // namespace atelier
