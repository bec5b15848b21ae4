#pragma once

#include <QDialog>
#include <QString>

class CFolianView;
class QFormLayout;
class QLineEdit;
class QPushButton;

// The modal "Infomation" dialog of the ebook view: the open book's title, authors, publisher,
// date, ISBN, contributor and rights, each in a read-only single-line field. The values are read
// once, from the engine's document properties, when the dialog is made; the view makes one for
// each command and nothing is written back.
class CInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CInfoDlg(CFolianView* view);
    ~CInfoDlg() override;

private:
    void OnInitDialog();
    // Shows the members in their fields.
    void DoDataExchange();
    QLineEdit* addField(QFormLayout* fields, const QString& label);

    QString m_title;
    QString m_authors;
    QString m_publisher;
    QString m_date;
    QString m_contributor;
    QString m_rights;
    QString m_isbn;
    CFolianView* m_pView;

    QLineEdit* m_titleEdit;
    QLineEdit* m_authorsEdit;
    QLineEdit* m_publisherEdit;
    QLineEdit* m_dateEdit;
    QLineEdit* m_isbnEdit;
    QLineEdit* m_contributorEdit;
    QLineEdit* m_rightsEdit;
    QPushButton* m_okButton;
};
