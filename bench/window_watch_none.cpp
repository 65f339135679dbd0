#include "bench/window_watch.h"

namespace lumacor::bench {

// Built without XCB: there is no display to watch.
std::unique_ptr<WindowWatch> WindowWatch::Open() {
    return nullptr;
}

}  // namespace lumacor::bench
