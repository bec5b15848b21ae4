#pragma once

#include <QStatusBar>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

#include "MPCStatusBarPane.h"
#include "MPCStatusBarPaneControlInfo.h"

// The main window's status bar: a row of panes (the message pane first, stretched), where a
// child control can live inside a pane and follow it when the bar is resized, and where a pane
// can be inserted into a bar already set up without losing the other panes' settings.
class MPCStatusBar : public QStatusBar {
    Q_OBJECT
public:
    // Pane styles.
    static constexpr quint32 SBPS_NORMAL = 0x0000;
    static constexpr quint32 SBPS_NOBORDERS = 0x0100;
    static constexpr quint32 SBPS_POPOUT = 0x0200;
    static constexpr quint32 SBPS_DISABLED = 0x04000000;
    static constexpr quint32 SBPS_STRETCH = 0x08000000;
    static constexpr quint32 ID_SEPARATOR = 0;

    explicit MPCStatusBar(QWidget* parent = nullptr);
    ~MPCStatusBar() override;

    // Resets the bar to one pane per identifier, sized to the identifier's text; the message
    // pane (identifier 0) gets a quarter of the screen and, as pane 0, stretches without borders.
    bool SetIndicators(const QVector<quint32>& ids);
    int GetCount() const { return int(m_panes.size()); }
    int CommandToIndex(quint32 id) const;
    quint32 GetItemID(int index) const;
    void GetPaneInfo(int index, quint32& id, quint32& style, int& width) const;
    void SetPaneInfo(int index, quint32 id, quint32 style, int width);
    quint32 GetPaneStyle(int index) const;
    void SetPaneStyle(int index, quint32 style);
    QString GetPaneText(int index) const;
    bool SetPaneText(int index, const QString& text, bool update = true);
    QRect GetItemRect(int index) const;
    // Horizontal border, vertical border, spacing between panes, in pixels.
    void GetBorders(int& horizontal, int& vertical, int& spacing) const;

    bool InsertPane(int position, quint32 paneId);
    bool AttachControl(QWidget* control, quint32 paneId, bool ownsControl);
    void LayOutControls();
    void ResizePane(int index, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnSize();
    QString stringResource(quint32 id) const;

    std::vector<MPCStatusBarPane> m_panes;
    std::vector<std::unique_ptr<MPCStatusBarPaneControlInfo>> m_paneControls;
};
