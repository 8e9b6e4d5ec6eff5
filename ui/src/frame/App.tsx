import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { app, listen, toolCommands } from '../bridge';
import { TOOL_KEYS, type RuntimeInfo, type ToolKey } from '../bridge/types';
import { ToolPage } from '../page/ToolPage';
import { TOOLS } from '../page/tools';
import { RestorePage } from '../restore/RestorePage';
import { SidebarFoot } from '../cards/SidebarFoot';
import { FrameContext, type Frame, type PageId } from './context';
import { reportToolStatus } from './statusStore';
import { initialPage } from './nav';
import { PageBoundary } from './PageBoundary';
import { QuitModal } from './QuitModal';
import { Sidebar } from './Sidebar';

export function App() {
  // The fragment picks the first page once; it is never written back.
  const [active, setActive] = useState<PageId>(() => initialPage(window.location.hash));
  const [runtime, setRuntime] = useState<RuntimeInfo | null>(null);
  const [quitOpen, setQuitOpen] = useState(false);

  useEffect(() => {
    let alive = true;
    const readRuntime = () =>
      app.runtime_info().then((info) => { if (alive && info) setRuntime(info); }, (e) => console.warn('runtime_info:', e));
    readRuntime();
    const stops = [listen('app://runtime-changed', readRuntime), listen('app://confirm-quit', () => setQuitOpen(true))];
    return () => {
      alive = false;
      stops.forEach((p) => p.then((stop) => stop()));
    };
  }, []);

  const commands = useMemo(() => Object.fromEntries(TOOL_KEYS.map((t) => [t, toolCommands(t)])) as Record<ToolKey, ReturnType<typeof toolCommands>>, []);

  const sendTo = useCallback((tool: ToolKey, paths: string[]) => {
    commands[tool].add_paths(paths).catch((e) => console.error(`add_paths ${tool}:`, e));
    setActive(tool);
  }, [commands]);

  const frame: Frame = useMemo(() => ({ runtime, activePage: active, sendTo, reportStatus: reportToolStatus }), [runtime, active, sendTo]);

  return (
    <FrameContext.Provider value={frame}>
      <div class="app">
        <Sidebar active={active} onSelect={setActive} foot={<SidebarFoot />} />
        <main class="main">
          {TOOL_KEYS.map((tool) => (
            <PageBoundary key={tool} label={TOOLS[tool].title} visible={active === tool}>
              <ToolPage tool={tool} commands={commands[tool]} visible={active === tool} />
            </PageBoundary>
          ))}
          <PageBoundary label="Restore" visible={active === 'restore'}>
            <RestorePage visible={active === 'restore'} />
          </PageBoundary>
        </main>
        {quitOpen && <QuitModal onClose={() => setQuitOpen(false)} />}
      </div>
    </FrameContext.Provider>
  );
}
