#pragma once

#include <QAbstractScrollArea>

#include "CommandTarget.h"

class CFolianDoc;

// Placeholder until the comic view lands.
class CVantleView : public QAbstractScrollArea, public CommandTarget {
    Q_OBJECT
public:
    explicit CVantleView(CFolianDoc* document, QWidget* parent = nullptr);
    ~CVantleView() override;
    void OnInitialUpdate();
    bool handlesCommand(int) const override { return false; }
    void onCommand(int) override {}
signals:
    void statusTextChanged(const QString& text);
private:
    CFolianDoc* m_document;
};
