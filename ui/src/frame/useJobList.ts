import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { engineEvent, listen, type ToolCommands } from '../bridge';
import type { FinishedEvent, JobsEvent, MetaEvent, Snapshot } from '../bridge/types';
import { applyJobs, applyLocalSettings, applyMeta, applySnapshot, emptyJobList, type JobList } from './jobList';

/**
 * Keeps one tool's job list current: subscribes to the tool's three events first, then reads the
 * snapshot, so no change can fall between the two. A null payload (the back end could not write
 * it) is dropped; a null snapshot counts as a failed one.
 */
export function useJobList(commands: ToolCommands, onFinished: (counts: FinishedEvent) => void) {
  const listRef = useRef<JobList>(emptyJobList());
  const [version, setVersion] = useState(0);
  const finishedRef = useRef(onFinished);
  finishedRef.current = onFinished;
  const bump = () => setVersion(listRef.current.version);

  const resync = useCallback(async () => {
    try {
      const snapshot = await commands.get_snapshot();
      if (snapshot) {
        applySnapshot(listRef.current, snapshot as Snapshot);
        bump();
      }
    } catch (e) {
      console.warn(`get_snapshot ${commands.tool}:`, e);
    }
  }, [commands]);

  useEffect(() => {
    let alive = true;
    const stops: (() => void)[] = [];
    (async () => {
      const tool = commands.tool;
      const subscriptions: [string, (payload: unknown) => void][] = [
        [engineEvent(tool, 'jobs'), (p) => { if (p) { applyJobs(listRef.current, p as JobsEvent); bump(); } }],
        [engineEvent(tool, 'meta'), (p) => { if (p) { applyMeta(listRef.current, p as MetaEvent); bump(); } }],
        [engineEvent(tool, 'finished'), (p) => { if (p) finishedRef.current(p as FinishedEvent); }],
      ];
      for (const [name, handler] of subscriptions) {
        const stop = await listen(name, handler);
        if (!alive) return stop();
        stops.push(stop);
      }
      if (alive) await resync();
    })();
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }, [commands, resync]);

  const setLocalSettings = useCallback((settings: MetaEvent['settings']) => {
    applyLocalSettings(listRef.current, settings);
    bump();
  }, []);

  return { list: listRef.current, version, resync, setLocalSettings };
}
