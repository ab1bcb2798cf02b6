#include "Recorder.h"

namespace mvx::bench {

void Recorder::on_access(const model::Access& a) {
    if (a.dir == model::Dir::Write && a.address == kSetEnableWord0 && !bring_up_end) {
        bring_up_end = a.at;
    }
    EventLog::on_access(a);
}

} // namespace mvx::bench
