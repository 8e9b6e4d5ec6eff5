import { useState } from 'preact/hooks';
import type { Job, RuntimeInfo, Settings, ToolKey } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { PANELS, performanceSection } from './panels';
import { SaveTo } from './SaveTo';
import { drawSections, type RowContext } from './table';

export const ADVANCED_KEY = 'qlx.settings.advanced';

function readAdvanced(): boolean {
  try {
    return window.localStorage.getItem(ADVANCED_KEY) === '1';
  } catch {
    return false;
  }
}

function writeAdvanced(open: boolean) {
  try {
    window.localStorage.setItem(ADVANCED_KEY, open ? '1' : '0');
  } catch {
    // The flag is only a convenience; a failed write changes nothing else.
  }
}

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
  const { tool, settings } = props;
  const def = PANELS[tool];
  const [advanced, setAdvanced] = useState(readAdvanced);
  const [rangeParts, setRangeParts] = useState<number | null>(null);

  const set = (changes: Settings) => {
    if ('redact' in changes && def.redact) {
      const { redact, ...rest } = changes;
      props.onChange(def.redact({ ...settings, ...rest }, redact as Record<string, unknown> & { enabled: boolean }));
    } else {
      props.onChange({ ...settings, ...changes });
    }
  };
  const ctx: RowContext = { settings, set };
  const sections = def.sections({ tool, runtime: props.runtime, sample: props.sample, rangeParts, onRangeParts: setRangeParts });
  const basic = sections.filter((s) => !s.advanced);
  const more = [...sections.filter((s) => s.advanced), performanceSection(def.threads)];
  const drawn = drawSections(basic, ctx);
  drawn.splice(def.saveToAt, 0, <SaveTo key="save-to" settings={settings} modes={def.modes(settings)} suffix={def.suffix} set={set} />);

  return (
    <aside class="panel settings-panel" aria-label="Settings">
      <div class="settings-head">
        <h2>Settings</h2>
        <button type="button" class="btn icon-only" title="Hide settings" aria-label="Hide settings" onClick={props.onClose}><Icon name="cross" /></button>
      </div>
      {props.jobsActive && <div class="note warn"><Icon name="clock" />Changes apply to files that start next.</div>}
      {drawn}
      <button type="button" class={`advanced-toggle${advanced ? ' open' : ''}`} aria-expanded={advanced}
        onClick={() => { setAdvanced(!advanced); writeAdvanced(!advanced); }}>
        <Icon name="chevron" />Advanced options
      </button>
      {advanced && drawSections(more, ctx)}
    </aside>
  );
}
