#include "CSearchDlg.h"

#include "CFolianView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CSearchDlg::CSearchDlg(CFolianView* view) : QDialog(view), m_pView(view)
{
    setWindowTitle(QStringLiteral("Search"));
    auto* label = new QLabel(QStringLiteral("Find :"), this);
    m_edit = new QLineEdit(this);
    label->setBuddy(m_edit);
    m_caseBox = new QCheckBox(QStringLiteral("Case Sensitive"), this);
    m_previous = new QPushButton(QStringLiteral("Previous"), this);
    m_next = new QPushButton(QStringLiteral("Next"), this);
    // Enter belongs to the dialog (it searches forward), not to a default button.
    for (QPushButton* button : {m_previous, m_next}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_edit, 0, 1);
    grid->addWidget(m_caseBox, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    grid->addLayout(buttons, 2, 0, 1, 2);
    setMinimumWidth(420);
    connect(m_previous, &QPushButton::clicked, this, &CSearchDlg::OnPrevious);
    connect(m_next, &QPushButton::clicked, this, &CSearchDlg::OnNext);
}

void CSearchDlg::DoDataExchange()
{
    m_findText = m_edit->text();
    m_caseSensitive = m_caseBox->isChecked();
}

void CSearchDlg::OnPrevious()
{
    DoDataExchange();
    search(true);
}

void CSearchDlg::OnNext()
{
    DoDataExchange();
    search(false);
}

void CSearchDlg::OnOK()
{
    DoDataExchange();
    if (m_findText.isEmpty())
        return;
    search(false);
}

void CSearchDlg::search(bool backward)
{
    // From the screen on, then once more over the whole book; the view answers when the worker
    // has found the sections, and the dialog stays usable meanwhile.
    m_pView->FindInBook(m_findText, backward, m_caseSensitive);
}

void CSearchDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
