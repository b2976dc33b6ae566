/*
 * Turns an appcast feed into AppcastItem values and picks an update from them. parseAppcast()
 * rejects oversized feeds and any containing DOCTYPE or ENTITY text before libxml2 sees them. It
 * then walks rss, channel and item elements, fills each item through readItem(), and keeps only
 * items with a version and an http(s) download link. compareVersions() splits at dots and compares
 * each part's leading number, then its suffix; newestUpdate() uses it both to keep items newer
 * than the running app and to pick the highest.
 */
#include "updates/appcast.h"

#include "core/text_helpers.h"
#include "http/url.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace atelier {
namespace {

bool named(const xmlNode* node, const char* name) {
  // Compares the local name libxml2 stores, which for a namespaced element such as sparkle:version
  // is "version".
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

std::string textOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  // A null result reads as an empty string; xmlFree of null does nothing.
  std::string value = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return std::string(trimmedWhitespace(value));
}

// An attribute by its local name, in any namespace.
std::string attribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
    // An xmlAttr starts with the same fields as an xmlNode, so xmlNodeGetContent yields the
    // attribute's value; the first attribute with that local name wins.
    if (xmlStrcmp(attribute->name, BAD_CAST name) == 0) return textOf(reinterpret_cast<const xmlNode*>(attribute));
  }
  return {};
}

bool isWebLink(const std::string& text) {
  auto url = URL::parse(text);
  return url && (url->scheme == "http" || url->scheme == "https");
}

AppcastItem readItem(const xmlNode* item) {
  AppcastItem result;
  std::string link;
  for (const xmlNode* child = item->children; child; child = child->next) {
    if (named(child, "title")) result.title = textOf(child);
    else if (named(child, "link")) link = textOf(child);
    else if (named(child, "description")) result.releaseNotes = textOf(child);
    else if (named(child, "releaseNotesLink")) result.releaseNotesLink = textOf(child);
    else if (named(child, "version")) result.version = textOf(child);
    else if (named(child, "shortVersionString")) result.shortVersion = textOf(child);
    else if (named(child, "enclosure")) {
      // Enclosure attributes override version child elements wherever those stand in the item; an
      // enclosure without url leaves downloadURL empty, so the link fills it.
      result.downloadURL = attribute(child, "url");
      if (auto version = attribute(child, "version"); !version.empty()) result.version = version;
      if (auto version = attribute(child, "shortVersionString"); !version.empty()) result.shortVersion = version;
    }
  }
  if (result.downloadURL.empty()) result.downloadURL = link;
  return result;
}

// The leading number of a version part, and what follows it.
std::pair<unsigned long long, std::string_view> splitPart(std::string_view part) {
  unsigned long long number = 0;
  size_t i = 0;
  for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i) {
    // The number saturates at 10^12 instead of overflowing, so any longer digit runs compare as
    // equal.
    number = std::min<unsigned long long>(number * 10 + static_cast<unsigned>(part[i] - '0'), 1'000'000'000'000ULL);
  }
  return {number, part.substr(i)};
}

}  // namespace

std::expected<std::vector<AppcastItem>, std::string> parseAppcast(std::string_view xml) {
  if (xml.size() > kMaxAppcastBytes) return std::unexpected(std::string("the feed is too large"));
  // A plain text search, so even a DOCTYPE inside a comment or CDATA rejects the feed.
  if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos) {
    return std::unexpected(std::string("the feed declares a document type"));
  }
  // No network, no entity substitution, no DTD: the feed is plain data.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "appcast.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!document) return std::unexpected(std::string("the feed is no XML document"));
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (!root || !named(root, "rss")) return std::unexpected(std::string("the feed is no RSS document"));
  std::vector<AppcastItem> items;
  for (const xmlNode* channel = root->children; channel; channel = channel->next) {
    if (!named(channel, "channel")) continue;
    for (const xmlNode* node = channel->children; node; node = node->next) {
      if (!named(node, "item")) continue;
      auto item = readItem(node);
      // Items lacking both versions or a web download link are dropped; a non-web release-notes
      // link only loses that link.
      if ((item.version.empty() && item.shortVersion.empty()) || !isWebLink(item.downloadURL)) continue;
      if (!item.releaseNotesLink.empty() && !isWebLink(item.releaseNotesLink)) item.releaseNotesLink.clear();
      items.push_back(std::move(item));
    }
  }
  return items;
}

int compareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    auto partOf = [](std::string_view& text) {
      auto dot = text.find('.');
      auto part = text.substr(0, dot);
      text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
      return part;
    };
    auto [numberA, restA] = splitPart(partOf(a));
    auto [numberB, restB] = splitPart(partOf(b));
    // For "1.10" against "1.9": 1 and 1 tie, then 10 > 9 gives 1. For "2.0" against "2", the
    // exhausted side yields an empty part, read as 0 with no suffix, so the result is 0.
    if (numberA != numberB) return numberA < numberB ? -1 : 1;
    // "1.0b2" is a pre-release of "1.0".
    if (restA.empty() != restB.empty()) return restA.empty() ? 1 : -1;
    if (auto order = restA.compare(restB); order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, std::string_view runningShortVersion,
                                        std::string_view runningBuild) {
  auto newerThanRunning = [&](const AppcastItem& item) {
    // Build numbers decide only when both exist; otherwise the item's short version, or its build
    // number if it has none, is set against the running short version.
    if (!item.version.empty() && !runningBuild.empty()) return compareVersions(item.version, runningBuild) > 0;
    const auto& shown = item.shortVersion.empty() ? item.version : item.shortVersion;
    return compareVersions(shown, runningShortVersion) > 0;
  };
  std::optional<AppcastItem> newest;
  for (const auto& item : items) {
    if (!newerThanRunning(item)) continue;
    // Items are ranked by build number, falling back to the short version; on an equal key the
    // earlier item stays.
    auto key = [](const AppcastItem& it) { return it.version.empty() ? it.shortVersion : it.version; };
    if (!newest || compareVersions(key(item), key(*newest)) > 0) newest = item;
  }
  return newest;
}

}  // namespace atelier
