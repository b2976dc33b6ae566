/*
 * Guards JSON of unknown shape against deep nesting without recursion. A bracket scan of the raw
 * text rejects deep input before nlohmann parses it, and an explicit stack checks a value that is
 * already parsed. logJSON writes a value iteratively through a capped writer, so a huge or deep
 * value never builds more than about the limit.
 */
#include "core/bounded_json.h"

#include "core/text_helpers.h"

#include <utility>
#include <vector>

namespace atelier {

// Brackets inside strings are skipped, and escapes are tracked so that \" does not end a string;
// for maxDepth 2, "[[[" returns true at the third bracket, while ["[[["] returns false.
bool textNestsDeeperThan(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escape = false;
  for (char c : text) {
    if (inString) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket in invalid text cannot take the depth below zero, so it cannot
        // hide later opening ones.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

bool nestsDeeperThan(const nlohmann::json& value, std::size_t maxDepth) {
  if (!value.is_structured()) return false;
  // One frame per open level: memory follows the depth, not the size.
  std::vector<std::pair<const nlohmann::json*, nlohmann::json::const_iterator>> open{{&value, value.cbegin()}};
  while (!open.empty()) {
    // The stack holds the root plus one frame per open container; for maxDepth 1, [[]] is reported
    // when the inner array is pushed and the size reaches 2.
    if (open.size() > maxDepth) return true;
    auto& [node, next] = open.back();
    if (next == node->cend()) {
      open.pop_back();
      continue;
    }
    const auto& child = *next++;
    if (child.is_structured()) open.emplace_back(&child, child.cbegin());
  }
  return false;
}

std::expected<nlohmann::json, std::string> parseBoundedJSON(std::string_view text, std::size_t maxDepth) {
  if (textNestsDeeperThan(text, maxDepth)) {
    return std::unexpected("nested deeper than " + std::to_string(maxDepth) + " levels");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

namespace {

// Writes JSON text piece by piece, keeping the first `limit` bytes and
// counting the rest.
class CappedWriter {
 public:
  explicit CappedWriter(std::size_t limit) : limit_(limit) {}
  void write(std::string_view piece) {
    // total_ counts every byte offered, kept or not, so the cut note can give the full size.
    total_ += piece.size();
    if (kept_.size() < limit_) kept_.append(piece.substr(0, limit_ - kept_.size()));
  }
  void writeScalar(const nlohmann::json& scalar) {
    // Compact dump, with invalid UTF-8 replaced instead of throwing.
    write(scalar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  const std::string& kept() const { return kept_; }
  std::size_t total() const { return total_; }

 private:
  std::size_t limit_;
  std::size_t total_ = 0;
  std::string kept_;
};

}  // namespace

std::string logJSON(const nlohmann::json& value, std::size_t limit) {
  CappedWriter out(limit);
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Frame> open;
  auto visit = [&](const nlohmann::json& node) {
    if (!node.is_structured()) return out.writeScalar(node);
    out.write(node.is_object() ? "{" : "[");
    open.push_back({&node, node.cbegin()});
  };
  visit(value);
  while (!open.empty()) {
    auto& frame = open.back();
    const auto* container = frame.container;
    if (frame.next == container->cend()) {
      out.write(container->is_object() ? "}" : "]");
      open.pop_back();
      continue;
    }
    // A comma goes before every element of a container except its first.
    if (frame.next != container->cbegin()) out.write(",");
    if (container->is_object()) {
      out.writeScalar(nlohmann::json(frame.next.key()));
      out.write(":");
    }
    const auto& child = *frame.next;
    ++frame.next;
    visit(child);  // may grow `open`: `frame` is not used after this
  }
  return logText(out.kept(), out.total(), limit);
}

std::string logJSON(const nlohmann::json& value) { return logJSON(value, kLogTextLimit); }

}  // namespace atelier
