#pragma once
// Where a test reads how the updater's checks ended: every outcome, in order.
#include "plugin/updater/i_update_check_presenter.h"

#include <vector>

namespace orvane::test {

class FakeUpdateCheckPresenter : public updater::IUpdateCheckPresenter {
public:
    void showUpdateCheckOutcome(const updater::UpdateCheckOutcome& outcome) override {
        outcomes.push_back(outcome);
    }
    std::vector<updater::UpdateCheckOutcome> outcomes;
};

} // namespace orvane::test
