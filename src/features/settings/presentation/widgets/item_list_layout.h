#pragma once
// ItemListLayout: the part every hand-written layout shares: it keeps its items in order, hands them
// out and over as QLayout asks, and destroys those it still holds. Subclasses place them.
#include <QLayout>
#include <QList>

namespace orvane::settings {

class ItemListLayout : public QLayout {
    Q_OBJECT
public:
    explicit ItemListLayout(QWidget* parent = nullptr) : QLayout(parent) {}
    ~ItemListLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

protected:
    const QList<QLayoutItem*>& items() const { return items_; }

private:
    QList<QLayoutItem*> items_;
};

} // namespace orvane::settings
