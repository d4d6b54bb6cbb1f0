#pragma once
// ButtonWrapLayout: a row of buttons at their natural size, 8 pixels apart, that wraps onto further
// rows when the card is too narrow for them all.
#include <QLayout>
#include <QList>

namespace orvane::settings {

class ButtonWrapLayout : public QLayout {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    ButtonWrapLayout() = default;
    ~ButtonWrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

} // namespace orvane::settings
