#include "features/settings/presentation/widgets/item_list_layout.h"

#include <memory>

namespace orvane::settings {

ItemListLayout::~ItemListLayout() {
    // The layout owns its items; takeAt() hands each one over, to be destroyed as it comes out.
    while (std::unique_ptr<QLayoutItem> item{takeAt(0)}) {
    }
}

void ItemListLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int ItemListLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* ItemListLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

} // namespace orvane::settings
