#pragma once

// Every settings name the program reads or writes, in one place.
namespace SettingsKeys {

// The profile: QSettings(kOrganization, kApplication).
inline constexpr char kOrganization[] = "Orvane";
inline constexpr char kApplication[] = "Pagora";

// Recent-file list: group kRecentFileGroup, keys File1..File4 (kRecentFileEntry with the number).
inline constexpr char kRecentFileGroup[] = "Recent File List";
inline constexpr char kRecentFileEntry[] = "File%1";
inline constexpr int kRecentFileCount = 4;

// Where each book was left (ReadingPlaces): group kReadingPlaceGroup, a key per book.
inline constexpr char kReadingPlaceGroup[] = "Reading Places";

// The contents panel: shown or not, and its width, in the profile.
inline constexpr char kContentsVisible[] = "Contents/Visible";
inline constexpr char kContentsWidth[] = "Contents/Width";

// Window placement: a 44-byte record in the organisation's own settings, beside the profile.
inline constexpr char kWindowPlacement[] = "MAIN_WP";

// Addresses, with the build's defaults.
inline constexpr char kHomePage[] = "HomePage";
inline constexpr char kAdPage[] = "AdPage";
inline constexpr char kDefaultHomePage[] = PAGORA_HOME_PAGE;
inline constexpr char kDefaultAdPage[] = PAGORA_AD_PAGE;

}  // namespace SettingsKeys
