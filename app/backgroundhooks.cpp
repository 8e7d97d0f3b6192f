/*
 * Wires the main form's forwarding and feed hooks: one forwarder shared by every forwarding tick,
 * feed fetches as plain calls, and weather and news ticks that reach the form's counters through
 * the shared cell.
 */
#include "app/backgroundhooks.h"

#include "services/edoc/forwardingrun.h"
#include "services/feeds/feeds.h"

void addForwardingAndFeedHooks(MainFormHooks &hooks, std::shared_ptr<QPointer<mainfrm>> form)
{
    auto forwarder = std::make_shared<EdocForwarder>();
    hooks.xmlEdocTick = [forwarder] {
        // The run pumps the event loop; the forwarder outlives a form taken
        // down meanwhile.
        const std::shared_ptr<EdocForwarder> keep = forwarder;
        keep->tick();
    };
    hooks.fetchWeather = [] {
        FetchWeather();
    };
    hooks.fetchNews = [] {
        FetchNews();
    };
    hooks.fetchBackground = [](const QString &name) {
        FetchBackground(name);
    };
    hooks.climaTick = [form] {
        // Does nothing while the cell is still empty or once the form is gone.
        if (mainfrm *f = *form)
            ClimaTick(f->weatherTicks);
    };
    hooks.rssTick = [form] {
        if (mainfrm *f = *form)
            RssTick(f->newsTicks);
    };
}
