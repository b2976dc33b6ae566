#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atelier {

// One release in an appcast: an RSS 2.0 feed whose items carry a version and
// a download link in the form other update frameworks use:
//   <item><title>…</title><description>release notes</description>
//     <sparkle:releaseNotesLink>…</sparkle:releaseNotesLink>
//     <enclosure url="…" sparkle:version="42" sparkle:shortVersionString="1.2"/></item>
// The version elements may also stand as children of the item. A plain
// value; the functions below keep no state and are safe from any thread.
struct AppcastItem {
  std::string title;
  std::string version;       // build number ("sparkle:version"), may be empty
  std::string shortVersion;  // shown to the user ("sparkle:shortVersionString"), may be empty
  std::string downloadURL;   // the enclosure's url, else the item's link
  std::string releaseNotes;  // the description, as given (often HTML)
  std::string releaseNotesLink;
};

inline constexpr std::size_t kMaxAppcastBytes = 4 << 20;

// The items with a version and an http(s) download link; an error text
// when the feed is no RSS document (or declares a DTD, which feeds never need).
std::expected<std::vector<AppcastItem>, std::string> parseAppcast(std::string_view xml);

// Dotted versions compared part by part, numbers as numbers ("1.10" > "1.9",
// "2.0" == "2"); letters after a part's number mark a pre-release of it
// ("1.0b2" < "1.0") and compare as text among themselves.
int compareVersions(std::string_view a, std::string_view b);

// The newest item that is newer than the running application: build numbers
// compared when the item and the application have one, else short versions.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, std::string_view runningShortVersion,
                                        std::string_view runningBuild);

}  // namespace atelier
