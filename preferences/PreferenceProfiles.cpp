// The Profiles tab's operations, connected by the dialog's set-up; the
// profile list and its operations fill them.
#include "preferences/Preference.h"

void Preference::FillProfilesTable() {}
void Preference::RefreshProfileDetails() {}
void Preference::RefreshProfileButtons() {}
void Preference::onAppMenuProcessClicked(int) {}
void Preference::onAppMenuChooseAppFromDisk() {}
void Preference::onAppIconClicked() {}
void Preference::onAppStateChange(Qt::ApplicationState) {}
void Preference::RefreshAllProfilesUI(bool, bool) {}
void Preference::onAddProfileButtonClicked() {}
void Preference::ImportProfileButtonSlot() {}
void Preference::RenameProfileMenuSlot() {}
void Preference::RenameProfile(std::string) {}
void Preference::CopyProfileMenuSlot() {}
void Preference::ExportProfileMenuSlot() {}
void Preference::ExportProfile(std::string) {}
void Preference::DuplicateProfileMenuSlot() {}
void Preference::DuplicateProfile(std::string) {}
void Preference::onDeleteProfileButtonClicked() {}
void Preference::DeleteProfileMenuSlot() {}
void Preference::DeleteProfile(std::string) {}
void Preference::DeleteProfiles(std::list<std::string>) {}
void Preference::CellChangedSlot(int, int) {}
void Preference::RowsSortingDidChangeSlot() {}
void Preference::onProfileSelectionChangedSlot() {}
void Preference::onProfileTableContextMenuEvent(QPoint) {}
