import { useEffect, useState } from 'preact/hooks';
import type { ToolKey } from '../bridge/types';
import type { ToolStatus } from './context';

// The tools' last reported statuses, kept outside the frame's own state so a progress report
// redraws the sidebar alone, not every page.
let statuses: Partial<Record<ToolKey, ToolStatus>> = {};
const watchers = new Set<() => void>();

export function reportToolStatus(tool: ToolKey, status: ToolStatus) {
  const old = statuses[tool];
  if (old && old.state === status.state && old.fraction === status.fraction && old.active === status.active && old.failed === status.failed) return;
  statuses = { ...statuses, [tool]: status };
  watchers.forEach((w) => w());
}

export function useToolStatuses(): Partial<Record<ToolKey, ToolStatus>> {
  const [shown, setShown] = useState(statuses);
  useEffect(() => {
    const watch = () => setShown(statuses);
    watchers.add(watch);
    watch();
    return () => { watchers.delete(watch); };
  }, []);
  return shown;
}
