#include "CInfoDlg.h"

#include "CFolianDoc.h"
#include "CFolianView.h"
#include "LVDocView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The fields are as wide as 159 dialog units of the dialog's font (a quarter of its average
// character width each), so that an ordinary title fits and a long one scrolls.
constexpr int kFieldWidthUnits = 159;

// The engine's property values are texts that end at their first zero character.
QString propertyText(const QHash<QString, QString>& properties, const char* key)
{
    const QString value = properties.value(QLatin1String(key));
    const qsizetype end = value.indexOf(QChar(u'\0'));
    return end < 0 ? value : value.left(end);
}

}  // namespace

CInfoDlg::CInfoDlg(CFolianView* view) : QDialog(view), m_pView(view)
{
    setWindowTitle(QStringLiteral("Infomation"));
    setModal(true);

    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleEdit = addField(fields, QStringLiteral("Title"));
    m_authorsEdit = addField(fields, QStringLiteral("Authors"));
    m_publisherEdit = addField(fields, QStringLiteral("Publisher"));
    m_dateEdit = addField(fields, QStringLiteral("Publication year"));
    m_isbnEdit = addField(fields, QStringLiteral("IBSN"));
    m_contributorEdit = addField(fields, QStringLiteral("Contributor"));
    m_rightsEdit = addField(fields, QStringLiteral("Rights"));

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setDefault(true);
    m_okButton->setAutoDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // OK is the first tab stop and holds the focus when the dialog opens; the fields follow.
    QWidget* previous = m_okButton;
    for (QLineEdit* edit :
         {m_titleEdit, m_authorsEdit, m_publisherEdit, m_dateEdit, m_isbnEdit, m_contributorEdit, m_rightsEdit}) {
        setTabOrder(previous, edit);
        previous = edit;
    }
    m_okButton->setFocus();

    OnInitDialog();
}

CInfoDlg::~CInfoDlg() = default;

QLineEdit* CInfoDlg::addField(QFormLayout* fields, const QString& label)
{
    auto* edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setAccessibleName(label);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * kFieldWidthUnits / 4);
    auto* text = new QLabel(label, this);
    text->setBuddy(edit);
    fields->addRow(text, edit);
    return edit;
}

void CInfoDlg::OnInitDialog()
{
    const LVDocView* engine = m_pView && m_pView->GetDocument() ? m_pView->GetDocument()->docView() : nullptr;
    if (engine) {
        // A shared copy of the property set: the engine's own set is not held past this point.
        const QHash<QString, QString> properties = engine->props();
        m_title = propertyText(properties, "doc.title");
        m_authors = propertyText(properties, "doc.authors");
        m_contributor = propertyText(properties, "doc.contributor");
        m_date = propertyText(properties, "doc.date");
        m_publisher = propertyText(properties, "doc.publisher");
        m_rights = propertyText(properties, "doc.rights");
        m_isbn = propertyText(properties, "doc.ibsn");
    }
    DoDataExchange();
}

void CInfoDlg::DoDataExchange()
{
    const auto show = [](QLineEdit* edit, const QString& value) {
        edit->setText(value);
        // A value longer than its field shows from its beginning.
        edit->setCursorPosition(0);
    };
    show(m_titleEdit, m_title);
    show(m_authorsEdit, m_authors);
    show(m_publisherEdit, m_publisher);
    show(m_dateEdit, m_date);
    show(m_contributorEdit, m_contributor);
    show(m_rightsEdit, m_rights);
    show(m_isbnEdit, m_isbn);
}
