import type { RuntimeInfo, Settings, ToolKey, Job } from '../bridge/types';
import { Icon } from '../frame/Icons';

export interface PanelProps {
  tool: ToolKey;
  settings: Settings;
  runtime: RuntimeInfo | null;
  jobsActive: boolean;
  sample: Job | undefined;
  onChange: (settings: Settings) => void;
  onClose: () => void;
}

export function SettingsPanel(props: PanelProps) {
  return (
    <aside class="panel settings-panel" aria-label="Settings">
      <div class="settings-head">
        <h2>Settings</h2>
        <button type="button" class="btn icon-only" title="Hide settings" aria-label="Hide settings" onClick={props.onClose}><Icon name="cross" /></button>
      </div>
    </aside>
  );
}
