#pragma once

// What kind of package this program was installed from. The packaging step
// finds the 27-character marker in the binary (24 fixed characters and three
// letters) and writes its own letters in place.

#include <optional>
#include <string_view>

namespace orvane::updater {

enum class PackageKind { Deb, Rpm, AppImage, Unknown };

inline constexpr std::string_view kPackageKindPrefix = "ORVANE-DESKTOP-PKG-KIND:";
inline constexpr size_t kPackageKindMarkerLength = 27;

// Reads a marker text; anything but prefix + known letters is Unknown.
PackageKind package_kind_from_marker(std::string_view marker);
// The marker of this binary (DEB as built).
PackageKind current_package_kind();

// "deb", "rpm", "appimage"; nullopt for Unknown.
std::optional<std::string_view> package_kind_name(PackageKind kind);
// The name written into endpoint URLs: as above, "unknown" for Unknown.
std::string_view package_kind_url_name(PackageKind kind);

} // namespace orvane::updater
