import type { ComponentChildren } from 'preact';
import { percent } from '../lib/format';
import type { PageId, ToolStatus } from './context';
import { Icon } from './Icons';
import { NAV_ENTRIES } from './nav';
import { useToolStatuses } from './statusStore';
import type { ToolKey } from '../bridge/types';

const RING_RADIUS = 6;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

/** What a tool's sidebar entry shows at its right. */
export function indicator(status: ToolStatus | undefined): { kind: 'ring'; paused: boolean; title: string; fraction: number } | { kind: 'dot'; title: string } | null {
  if (!status) return null;
  if (status.state !== 'idle' && (status.active > 0 || status.state === 'paused')) {
    const paused = status.state === 'paused';
    return { kind: 'ring', paused, fraction: status.fraction, title: `${paused ? 'Paused' : 'Running'} · ${percent(status.fraction)}%` };
  }
  if (status.failed > 0) return { kind: 'dot', title: `${status.failed} failed` };
  return null;
}

function Indicator({ status }: { status: ToolStatus | undefined }) {
  const shown = indicator(status);
  if (!shown) return null;
  if (shown.kind === 'dot') return <span class="nav-dot" title={shown.title} aria-label={shown.title} />;
  const filled = Math.max(0, Math.min(1, shown.fraction)) * RING_LENGTH;
  return (
    <span class={`nav-ring${shown.paused ? ' paused' : ''}`} title={shown.title} aria-label={shown.title}>
      <svg width="16" height="16" viewBox="0 0 16 16">
        <circle cx="8" cy="8" r={RING_RADIUS} class="ring-track" />
        <circle cx="8" cy="8" r={RING_RADIUS} class="ring-fill" transform="rotate(-90 8 8)"
          stroke-dasharray={`${filled} ${RING_LENGTH}`} />
      </svg>
    </span>
  );
}

export function Sidebar(props: {
  active: PageId;
  onSelect: (id: PageId) => void;
  foot: ComponentChildren;
}) {
  const statuses = useToolStatuses();
  const entry = (e: (typeof NAV_ENTRIES)[number]) => (
    <button key={e.id} type="button" class={`nav-entry${props.active === e.id ? ' active' : ''}`}
      aria-current={props.active === e.id ? 'page' : undefined} data-page={e.id} onClick={() => props.onSelect(e.id)}>
      <Icon name={e.icon} />
      <span class="nav-label">{e.label}</span>
      {e.id !== 'restore' && <Indicator status={statuses[e.id as ToolKey]} />}
    </button>
  );
  return (
    <nav class="sidebar">
      <div class="brand">
        <span class="brand-mark"><Icon name="file" size={14} /></span>
        <span>Corvane PDF Tools</span>
      </div>
      <div class="nav-heading">Tools</div>
      {NAV_ENTRIES.slice(0, 5).map(entry)}
      <div class="nav-heading" title="Restore an AI answer">AI round trip</div>
      {NAV_ENTRIES.slice(5).map(entry)}
      <div class="sidebar-foot">{props.foot}</div>
    </nav>
  );
}
