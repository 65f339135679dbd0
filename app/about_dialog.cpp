/*
 * Builds the About box from its dialog template and gives the window the program's icon.
 */
#include "app/about_dialog.h"

#include "platform/resource_loading.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"

namespace lumacor {

CAboutDlg::CAboutDlg(QWidget* parent) : platform::TemplateDialog(AboutDialogTemplate(), parent) {
    setWindowIcon(platform::LoadIcon(ids::kProgramIcon));
}

}  // namespace lumacor
