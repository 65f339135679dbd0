/*
 * Serves the simulated unit to callers in the same process: written bytes go through the parser,
 * requests for this address go on to the model, and its replies return from the same call. One
 * mutex guards parser and model together.
 */
#include "sim/in_process_panel.h"

#include <span>

#include "protocol/requests.h"

namespace lumacor {

InProcessPanel::InProcessPanel(std::uint8_t address, std::uint64_t seed)
    : address_(address), model_(seed) {}

QByteArray InProcessPanel::Answer(const QByteArray& written) {
    std::lock_guard lock(mutex_);
    // The parser keeps an incomplete frame between calls, so a request split over two writes is
    // answered on the second.
    parser_.Feed(std::span(reinterpret_cast<const std::uint8_t*>(written.constData()),
                           static_cast<std::size_t>(written.size())));
    QByteArray answer;
    while (const std::optional<RequestFrame> request = parser_.Next()) {
        if ((*request)[frame_offset::kAddress] != address_) {
            continue;  // another unit's: a unit on a shared line stays silent
        }
        // An applied write yields no reply, so the answer can be empty.
        if (const auto reply = model_.Serve(*request)) {
            answer.append(reinterpret_cast<const char*>(reply->data()),
                          static_cast<qsizetype>(reply->size()));
        }
    }
    return answer;
}

PanelModel InProcessPanel::Model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void InProcessPanel::SetOccasionalAlarms(bool on) {
    std::lock_guard lock(mutex_);
    model_.SetOccasionalAlarms(on);
}

InProcessDemoPanel::InProcessDemoPanel() : panel_(std::make_shared<InProcessPanel>()) {
    panel_->SetOccasionalAlarms(true);
    RegisterInProcessDevice(DeviceName(), panel_);
}

InProcessDemoPanel::~InProcessDemoPanel() {
    UnregisterInProcessDevice(DeviceName());
}

}  // namespace lumacor
