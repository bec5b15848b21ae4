#pragma once

#include <QDialog>
#include <QString>

class CFolianView;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The Find dialog of the ebook view: a text, "Case Sensitive", and "Previous" and "Next", which
// search the view's book from the current screen and wrap around once. Enter searches forward
// and keeps the dialog open; Escape closes it. Made for each Find command, modal.
class CSearchDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSearchDlg(CFolianView* view);

    void OnPrevious();
    void OnNext();
    void OnOK();

    QString m_findText;
    bool m_caseSensitive = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DoDataExchange();
    void search(bool backward);

    CFolianView* m_pView;
    QLineEdit* m_edit;
    QCheckBox* m_caseBox;
    QPushButton* m_previous;
    QPushButton* m_next;
};
