#include "services/updater/package_kind.h"

#include <cstring>

namespace orvane::updater {

namespace {

// Kept in the binary as one contiguous text the packaging step can patch;
// read through a volatile pointer so the compiler cannot fold the letters
// it was built with into the code. Not const: debug information would
// otherwise carry a second copy of the constant's value.
[[gnu::used]] char kMarker[] = "ORVANE-DESKTOP-PKG-KIND:DEB";
static_assert(sizeof kMarker == kPackageKindMarkerLength + 1);

} // namespace

PackageKind package_kind_from_marker(std::string_view marker) {
    if (marker.size() != kPackageKindMarkerLength || marker.substr(0, kPackageKindPrefix.size()) != kPackageKindPrefix)
        return PackageKind::Unknown;
    std::string_view letters = marker.substr(kPackageKindPrefix.size());
    if (letters == "DEB")
        return PackageKind::Deb;
    if (letters == "RPM")
        return PackageKind::Rpm;
    if (letters == "APP")
        return PackageKind::AppImage;
    return PackageKind::Unknown;
}

PackageKind current_package_kind() {
    const char* volatile marker = kMarker;
    const char* text = marker;
    return package_kind_from_marker(std::string_view(text, strnlen(text, kPackageKindMarkerLength + 1)));
}

std::optional<std::string_view> package_kind_name(PackageKind kind) {
    switch (kind) {
    case PackageKind::Deb: return "deb";
    case PackageKind::Rpm: return "rpm";
    case PackageKind::AppImage: return "appimage";
    case PackageKind::Unknown: break;
    }
    return std::nullopt;
}

std::string_view package_kind_url_name(PackageKind kind) {
    return package_kind_name(kind).value_or("unknown");
}

} // namespace orvane::updater
