import { useEffect, useRef, useState } from 'preact/hooks';
import { app, dialogs } from '../bridge';
import type { Job } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { shownError } from '../lib/errors';
import { countNoun, fileName, fileSize, folderOf, shortPath } from '../lib/format';
import { isActive } from '../page/figures';
import { moveItem, sortByName } from './order';
import { pageCount, totalPages, usePageCounts } from './pageCounts';

/** One merge group's files: reorder, drop one, sort, choose where the merged PDF goes. */
export function GroupEditor({ group, onError, fill }: { group: Job; onError: (text: string) => void; fill?: boolean }) {
  const [order, setOrder] = useState<string[]>(group.inputs);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);
  const shownRef = useRef(order);
  shownRef.current = order;

  // A new member list from the engine replaces whatever is shown.
  useEffect(() => setOrder(group.inputs), [group.inputs]);
  usePageCounts(order);

  const working = isActive(group.status);
  const name = group.name ?? 'Merged';

  const reorder = (next: string[]) => {
    const before = shownRef.current;
    setOrder(next);
    app.merge_reorder(group.id, next).catch((e) => {
      setOrder(before);
      const text = shownError(e);
      if (text) onError(text);
    });
  };

  const saveAs = async () => {
    try {
      const path = await dialogs.save({ defaultPath: group.target ?? `${name}.pdf`, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      if (path) await app.merge_set_output(group.id, path);
    } catch (e) {
      const text = shownError(e);
      if (text) onError(text);
    }
  };
  const useDefault = () => app.merge_set_output(group.id, null).catch((e) => { const t = shownError(e); if (t) onError(t); });

  const total = totalPages(order);
  const countText = (p: string) => {
    const n = pageCount(p);
    return n === undefined ? '…' : n === null ? '?' : String(n);
  };

  return (
    <div class={`group-editor${fill ? ' fill' : ''}`}>
      <div class="group-head">
        <div class="group-title">
          <strong>{name}</strong>
          <span class="muted"> {countNoun(order.length, 'file')} · {total === null ? '…' : total} pages · {fileSize(group.sizeBytes)}</span>
        </div>
        <div class="group-buttons">
          <button type="button" class="btn" title="Sort by name" disabled={working} onClick={() => reorder(sortByName(order))}>A→Z</button>
          <button type="button" class="btn" title="Reverse the order" disabled={working} onClick={() => reorder([...order].reverse())}>Reverse</button>
          <button type="button" class="btn" title="Choose where the merged PDF goes" disabled={working} onClick={saveAs}>Save as…</button>
        </div>
      </div>
      <div class="group-output muted" title={group.target ?? undefined}>
        {group.target ? (
          <>Saves to {shortPath(group.target)} <button type="button" class="link" disabled={working} onClick={useDefault}>use default</button></>
        ) : group.groupDir ? `Saves as ${name}.pdf next to the folder` : 'Saves as Merged.pdf next to the first file'}
      </div>
      <ol class="group-files">
        {order.map((path, i) => {
          const line = dragFrom !== null && dragOver === i && dragOver !== dragFrom ? (dragOver < dragFrom ? ' drop-before' : ' drop-after') : '';
          return (
            <li key={path} class={`group-file${dragFrom === i ? ' dragging' : ''}${line}`} draggable={!working}
              onDragStart={(e) => { setDragFrom(i); e.dataTransfer?.setData('text/plain', String(i)); }}
              onDragOver={(e) => { if (dragFrom !== null) { e.preventDefault(); setDragOver(i); } }}
              onDrop={(e) => {
                e.preventDefault();
                if (dragFrom !== null && dragFrom !== i) reorder(moveItem(order, dragFrom, i));
                setDragFrom(null); setDragOver(null);
              }}
              onDragEnd={() => { setDragFrom(null); setDragOver(null); }}>
              <span class="grip"><Icon name="grip" /></span>
              <span class="position">{i + 1}</span>
              <span class="group-file-name">
                <span title={path}>{fileName(path)}</span>
                <span class="faint small">{shortPath(folderOf(path))}</span>
              </span>
              <span class="num">{countText(path)}</span>
              <button type="button" class="btn icon-only" title="Move up" aria-label="Move up" disabled={working || i === 0}
                onClick={() => reorder(moveItem(order, i, i - 1))}><Icon name="up" /></button>
              <button type="button" class="btn icon-only" title="Move down" aria-label="Move down" disabled={working || i === order.length - 1}
                onClick={() => reorder(moveItem(order, i, i + 1))}><Icon name="down" /></button>
              <button type="button" class="btn icon-only" title="Remove from this merge" aria-label="Remove from this merge" disabled={working}
                onClick={() => reorder(order.filter((_, k) => k !== i))}><Icon name="cross" /></button>
            </li>
          );
        })}
      </ol>
    </div>
  );
}
