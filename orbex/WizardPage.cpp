#include "WizardPage.h"

#include "PageSupport.h"

namespace corvisan {

void WizardPage::Create(DialogWindow& dialog) {
    m_dialog = &dialog;
    m_window = &dialog.CreatePage(m_resourceId, *this);
    OnInitDialog();
}

void WizardPage::LimitEdits(std::initializer_list<int> ids) {
    for (int id : ids) Window().Edit(id).SetLimitText(kMaxEditText);
}

}  // namespace corvisan
