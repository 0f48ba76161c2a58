#!/usr/bin/env bash
# Builds the RPM package orvane-desktop-<version>-1.x86_64.rpm (into dist/
# unless --output says otherwise) with rpmbuild, from the same file tree as
# the Debian package, the package kind letters set to RPM.
#   scripts/package-rpm.sh [--binary FILE] [--output DIR] [BUILD DIRECTORY]
# Options: see scripts/package-common.sh.
set -euo pipefail
. "$(dirname "$0")/package-common.sh"
package_init package "$@"

package_stage_files "$package_stage/root" RPM
package_description >"$package_stage/description"
(cd "$package_stage/root" && find . -type f -printf '/%P\n' | sort) >"$package_stage/files"

# A private top directory keeps the user's ~/rpmbuild out of it; there are no
# build requirements to check against an RPM database.
rpmbuild -bb --quiet --nodeps --target x86_64 \
  --define "_topdir $package_stage/rpmbuild" \
  --define "pkg_version $package_version" \
  --define "pkg_summary $package_summary" \
  --define "pkg_homepage $package_homepage" \
  --define "pkg_stage $package_stage/root" \
  --define "pkg_files $package_stage/files" \
  --define "pkg_description $package_stage/description" \
  packaging/$package_name.spec >"$package_stage/rpmbuild.log" 2>&1 ||
  { cat "$package_stage/rpmbuild.log" >&2; exit 1; }

rpm=$package_output/$package_name-$package_version-1.x86_64.rpm
mv "$package_stage/rpmbuild/RPMS/x86_64/$package_name-$package_version-1.x86_64.rpm" "$rpm"
echo "$rpm"
