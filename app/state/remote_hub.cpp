#include "app/state/remote_hub.h"

#include "core/settings/settings.h"

namespace tw::app {

remotes::RemotesPtr remote_hub(ManagedStates& states) {
  if (auto there = states.get<RemoteHub>()) return (*there)->remotes;
  if (!states.get<settings::SettingsStore>())
    states.manage(std::make_shared<settings::SettingsStore>(settings::settings_path()));
  auto store = *states.get<settings::SettingsStore>();
  // Two first callers may race: `manage` keeps the first hub, which both then answer.
  states.manage(std::make_shared<RemoteHub>(RemoteHub{
      std::make_shared<remotes::Remotes>(std::move(store), platform::desktop_secret_store())}));
  return (*states.get<RemoteHub>())->remotes;
}

}  // namespace tw::app
