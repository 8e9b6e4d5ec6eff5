import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { engineEvent, listen, type ToolCommands } from '../bridge';
import type { FinishedEvent, MetaEvent } from '../bridge/types';
import { applyJobs, applyLocalSettings, applyMeta, applySnapshot, emptyJobList, type JobList } from './jobList';
import { readFinished, readJobsEvent, readMeta, readSnapshot } from './reader';

/**
 * Keeps one tool's job list current: subscribes to the tool's three events first, then reads the
 * snapshot, so no change can fall between the two. Everything is read through `reader.ts`: a
 * null payload (the back end could not write it) is dropped; a null snapshot counts as a failed one.
 */
export function useJobList(commands: ToolCommands, onFinished: (counts: FinishedEvent) => void) {
  const listRef = useRef<JobList>(emptyJobList());
  const [version, setVersion] = useState(0);
  const finishedRef = useRef(onFinished);
  finishedRef.current = onFinished;
  const bump = () => setVersion(listRef.current.version);

  const resync = useCallback(async () => {
    try {
      const snapshot = readSnapshot(await commands.get_snapshot(), listRef.current.meta);
      if (snapshot) {
        applySnapshot(listRef.current, snapshot);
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
        [engineEvent(tool, 'jobs'), (p) => { const e = readJobsEvent(p); if (e) { applyJobs(listRef.current, e); bump(); } }],
        [engineEvent(tool, 'meta'), (p) => { const m = readMeta(p, listRef.current.meta); if (m) { applyMeta(listRef.current, m); bump(); } }],
        [engineEvent(tool, 'finished'), (p) => { const c = readFinished(p); if (c) finishedRef.current(c); }],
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
