import { useEffect, useRef, useState } from 'preact/hooks';
import { app } from '../bridge';
import type { Job, RuntimeInfo, Settings, ToolKey } from '../bridge/types';
import { Icon } from '../frame/Icons';
import { reasonText } from '../bridge';
import { Row, TextField } from './blocks';
import { Privacy } from './redaction/Privacy';
import type { OutputMode } from './SaveTo';
import type { RowContext, SectionDef } from './table';
import { atLeast, customNumber, ocrRedactChange, splitPreview } from './values';

export const LANGUAGE_LABELS: Record<string, string> = {
  eng: 'English', deu: 'German', fra: 'French', spa: 'Spanish', ita: 'Italian', por: 'Portuguese', nld: 'Dutch', hin: 'Hindi',
  guj: 'Gujarati', mar: 'Marathi', ben: 'Bengali', tam: 'Tamil', chi_sim: 'Chinese (Simplified)', chi_tra: 'Chinese (Traditional)',
  jpn: 'Japanese', kor: 'Korean', rus: 'Russian', ara: 'Arabic', heb: 'Hebrew', pol: 'Polish', tur: 'Turkish', ukr: 'Ukrainian',
};

/** The chips of the Languages section: installed ones first, then chosen ones that are not. */
export function languageChips(installed: readonly string[], selected: readonly string[]) {
  const chips = installed.map((code) => ({ code, installed: true }));
  for (const code of selected) if (!installed.includes(code)) chips.push({ code, installed: false });
  return chips;
}

/** A chip click; the last chosen language cannot be taken away. */
export function toggleLanguage(selected: readonly string[], code: string): string[] {
  if (selected.includes(code)) return selected.length > 1 ? selected.filter((c) => c !== code) : [...selected];
  return [...selected, code];
}

function Languages({ settings, set, runtime }: RowContext & { runtime: RuntimeInfo | null }) {
  const selected = Array.isArray(settings.languages) ? (settings.languages as string[]) : [];
  return (
    <div class="chips">
      {languageChips(runtime?.languages ?? [], selected).map(({ code, installed }) => {
        const on = selected.includes(code);
        return (
          <button key={code} type="button" class={`chip-toggle${on ? ' on' : ''}${installed ? '' : ' missing'}`} aria-pressed={on}
            title={installed ? undefined : 'Language data not installed'} onClick={() => set({ languages: toggleLanguage(selected, code) })}>
            {on && <Icon name="check" size={12} />}{LANGUAGE_LABELS[code] ?? code}
          </button>
        );
      })}
    </div>
  );
}

/** The page-range field and its check; answers for an older text are dropped. */
function Ranges({ settings, set, onParts }: RowContext & { onParts: (n: number | null) => void }) {
  const [result, setResult] = useState<{ parts: number } | { error: string }>({ parts: 0 });
  const asked = useRef(0);
  const text = String(settings.ranges ?? '');
  useEffect(() => {
    const n = ++asked.current;
    app.validate_ranges(text).then(
      (parts) => { if (n === asked.current) { setResult({ parts }); onParts(parts); } },
      (e) => { if (n === asked.current) { setResult({ error: reasonText(e) }); onParts(null); } });
  }, [text]);
  const error = 'error' in result ? result.error : null;
  return (
    <div class="ranges">
      <TextField label="Page ranges" class={error ? 'invalid' : ''} placeholder="1-3, 4-10, 11-" value={text} onInput={(t) => set({ ranges: t })} />
      <p class={`small ${error ? 'error' : 'muted'}`}>
        {error ?? `${'parts' in result ? result.parts : 0}${'parts' in result && result.parts === 1 ? ' file' : ' files'} per PDF. Also: odd, even, last. One range extracts those pages.`}
      </p>
    </div>
  );
}

function Template({ settings, set, sample, parts }: RowContext & { sample: Job | undefined; parts: number | null }) {
  const preview = splitPreview(settings, sample, parts);
  return (
    <Row label="File names" info={[
      { term: '{name}', text: 'The original\'s name' }, { term: '{n}', text: 'Part number (01, 02, …)' },
      { term: '{start}, {end}', text: 'First and last page' }, { term: '{title}', text: 'Bookmark title' }]}>
      <TextField label="File names" placeholder="{name}_{n}" value={settings.template} onInput={(t) => set({ template: t })} />
      <div class="preview small" title={preview}>{preview}</div>
    </Row>
  );
}

export interface ToolPanelDef {
  sections: (extra: PanelExtra) => SectionDef[];
  modes: (s: Settings) => OutputMode[];
  suffix: string | null;
  threads: boolean;
  /** Where the Save to section goes among the tool's own sections. */
  saveToAt: number;
  redact?: (settings: Settings, redact: Record<string, unknown> & { enabled: boolean }) => Settings;
}

export interface PanelExtra {
  tool: ToolKey;
  runtime: RuntimeInfo | null;
  sample: Job | undefined;
  rangeParts: number | null;
  onRangeParts: (n: number | null) => void;
}

const SIGNED_OCR = 'Digitally signed PDFs are skipped by default, because adding text changes the file and breaks the signature. Turn this on to OCR them anyway — the copy will no longer verify as signed. Your original is kept unless you chose “Replace original”.';
const SIGNED_COMPRESS = 'Digitally signed PDFs are skipped by default, because compressing changes the file and breaks the signature. Turn this on to compress them anyway — the copy will no longer verify as signed.';

const privacy = (codes: boolean): SectionDef => ({
  heading: 'Privacy',
  rows: [{ kind: 'custom', render: (ctx) => <Privacy {...ctx} codes={codes} /> }],
});

export const PANELS: Record<ToolKey, ToolPanelDef> = {
  ocr: {
    suffix: '_ocr', threads: true, saveToAt: 3,
    modes: (s) => ((s.redact as { enabled?: boolean } | undefined)?.enabled ? ['suffix', 'folder'] : ['suffix', 'folder', 'replace']),
    redact: ocrRedactChange,
    sections: ({ runtime }) => [
      { heading: 'Languages', info: 'Pick every language that appears in your documents. Fewer languages is faster and more accurate.',
        rows: [{ kind: 'custom', render: (ctx) => <Languages {...ctx} runtime={runtime} /> }] },
      { heading: 'Pages with text', info: [
        { term: 'Skip those pages', text: 'Only scanned pages are OCR\'d. Pages that already have text stay untouched.' },
        { term: 'Redo existing OCR', text: 'Replaces an old, poor OCR layer while keeping real (typed) text.' },
        { term: 'Force OCR', text: 'Turns every page into an image and OCRs it. Most thorough, but loses vector sharpness.' },
        { term: 'Skip whole file', text: 'Leaves any file that already contains text alone.' }],
        rows: [{ kind: 'radios', key: 'mode', name: 'Pages with text', choices: [
          { value: 'skip', label: 'Skip those pages (recommended)' }, { value: 'redo', label: 'Redo existing OCR' },
          { value: 'force', label: 'Force OCR on every page' }, { value: 'default', label: 'Skip whole file' }] }] },
      privacy(false),
      { heading: 'Clean up scans', rows: [
        { kind: 'check', key: 'rotatePages', label: 'Fix page rotation', info: 'Turns sideways or upside-down pages the right way up.' },
        { kind: 'check', key: 'deskew', label: 'Straighten tilted pages', disabled: (s) => s.mode === 'redo',
          shown: (s) => s.mode !== 'redo' && s.deskew === true,
          info: (s) => `Rotates slightly crooked scans so lines are level.${s.mode === 'redo' ? ' Not available with “Redo existing OCR”.' : ''}` }] },
      { heading: 'File format', advanced: true, rows: [
        { kind: 'select', key: 'outputType', label: 'Format', choices: [['auto', 'Auto'], ['pdfa', 'PDF/A'], ['pdf', 'Plain PDF']],
          info: 'Auto makes archival PDF/A when the result validates, otherwise a regular PDF. PDF/A marks files that can\'t be converted as failed. Plain PDF changes the file the least.' },
        { kind: 'select', key: 'optimize', label: 'Optimize', choices: [[0, 'Off'], [1, 'Lossless'], [2, 'Lossy'], [3, 'Aggressive']],
          info: 'Lossless shrinks files without touching image quality. Lossy and Aggressive recompress images for much smaller files at some quality cost.' },
        { kind: 'check', key: 'sidecar', label: 'Also save text as .txt' },
        { kind: 'check', key: 'invalidateSignatures', label: 'Process signed PDFs', info: SIGNED_OCR }] },
    ],
  },
  extract: {
    suffix: '(none)', threads: false, saveToAt: 3, modes: () => ['suffix', 'folder'],
    sections: () => [
      { heading: 'Reading order', info: [
        { term: 'Fast', text: 'The text in the order it is stored in the PDF. Right for most documents.' },
        { term: 'Keep layout', text: 'Analyses the page layout so columns and tables come out in reading order. Much slower.' }],
        rows: [{ kind: 'radios', key: 'layout', name: 'Reading order', choices: [{ value: 'plain', label: 'Fast' }, { value: 'layout', label: 'Keep layout (columns, tables)' }] }] },
      { heading: 'Between pages', rows: [
        { kind: 'radios', key: 'pageSeparator', name: 'Between pages', choices: [
          { value: 'formfeed', label: 'Page break character' }, { value: 'marker', label: '“--- Page N ---” line' },
          { value: 'blank', label: 'Blank line' }, { value: 'none', label: 'Nothing' }] },
        { kind: 'check', key: 'dehyphenate', label: 'Join words split across lines', info: 'Turns “exam-” at the end of a line followed by “ple” into “example”.' }] },
      privacy(true),
      { heading: 'Text file', advanced: true, rows: [
        { kind: 'select', key: 'lineEndings', label: 'Line endings', choices: [['lf', 'Mac / Linux (LF)'], ['crlf', 'Windows (CRLF)']],
          info: 'Windows Notepad before 2018 needs Windows (CRLF) line endings; everything else reads both.' }] },
    ],
  },
  compress: {
    suffix: '_compressed', threads: false, saveToAt: 1, modes: () => ['suffix', 'folder', 'replace'],
    sections: () => [
      { heading: 'Compression', rows: [
        { kind: 'radios', key: 'preset', name: 'Compression', choices: [
          { value: 'lossless', label: 'Lossless', hint: 'Images untouched; only the file\'s structure is tidied. Smallest savings.' },
          { value: 'balanced', label: 'Balanced', hint: 'Images reduced to 150 dpi. Looks the same on screen and in print.' },
          { value: 'strong', label: 'Strong', hint: 'Images reduced to 100 dpi, higher compression. Fine on screen; small print may blur.' },
          { value: 'custom', label: 'Custom', hint: 'Choose the resolution and quality yourself.' }] },
        { kind: 'number', key: 'targetDpi', label: 'Image resolution (dpi)', min: 36, max: 600, take: (t) => customNumber(t, 150, 36, 600),
          when: (s) => s.preset === 'custom', info: 'Images shown at a higher resolution than this are scaled down. 150 suits print; 100 suits screens.' },
        { kind: 'number', key: 'jpegQuality', label: 'JPEG quality', min: 10, max: 95, take: (t) => customNumber(t, 75, 10, 95),
          when: (s) => s.preset === 'custom', info: 'For photos and scans. 75 is visually lossless for most; below 50 shows artefacts.' },
        { kind: 'check', key: 'reduceColours', label: 'Reduce colours of charts and screenshots', when: (s) => s.preset === 'custom',
          info: 'Stores flat-colour images with fewer colours. Keeps edges sharp, unlike JPEG.' }] },
      { heading: 'Clean-up', advanced: true, rows: [
        { kind: 'check', key: 'removeThumbnails', label: 'Remove embedded page thumbnails' },
        { kind: 'check', key: 'removeMetadata', label: 'Remove metadata (title, author, …)', info: 'Kept anyway for PDF/A files, which require it.' },
        { kind: 'check', key: 'invalidateSignatures', label: 'Process signed PDFs', info: SIGNED_COMPRESS }] },
    ],
  },
  split: {
    suffix: null, threads: false, saveToAt: 2, modes: () => ['suffix', 'folder'],
    sections: ({ sample, rangeParts, onRangeParts }) => [
      { heading: 'Split', rows: [
        { kind: 'radios', key: 'mode', name: 'Split', choices: [
          { value: 'every', label: 'Every few pages' }, { value: 'ranges', label: 'By page ranges' },
          { value: 'pages', label: 'Each page separately' }, { value: 'bookmarks', label: 'At each bookmark' }] },
        { kind: 'number', key: 'every', label: 'Pages per file', min: 1, max: 100000, take: (t) => atLeast(t, 1), when: (s) => s.mode === 'every' },
        { kind: 'custom', when: (s) => s.mode === 'ranges', render: (ctx) => <Ranges {...ctx} onParts={onRangeParts} /> },
        { kind: 'custom', when: (s) => s.mode === 'bookmarks',
          render: () => <p class="small muted">Each top-level bookmark starts a new file. Files without bookmarks are skipped.</p> }] },
      { heading: 'File names', rows: [
        { kind: 'custom', render: (ctx) => <Template {...ctx} sample={sample} parts={ctx.settings.mode === 'ranges' ? rangeParts : null} /> },
        { kind: 'check', key: 'folderPerFile', label: 'Put each file\'s parts in a folder', info: 'invoice.pdf → invoice/invoice_01.pdf, invoice/invoice_02.pdf, …' }] },
    ],
  },
  merge: {
    suffix: null, threads: false, saveToAt: 2, modes: () => ['suffix', 'folder'],
    sections: () => [
      { heading: 'Merge', rows: [
        { kind: 'radios', key: 'grouping', name: 'Merge', choices: [
          { value: 'single', label: 'Everything into one PDF' },
          { value: 'per_folder', label: 'One PDF per added folder', info: 'Add several folders at once to merge each into its own PDF, named after the folder.' }] },
        { kind: 'check', key: 'leafFolders', label: 'Each subfolder separately', indent: true, when: (s) => s.grouping === 'per_folder' },
        { kind: 'select', key: 'order', label: 'Order', choices: [['name', 'By name'], ['modified', 'By date modified']],
          info: 'How files are ordered when added (file2 before file10). You can reorder them afterwards.' }] },
      { heading: 'Contents', rows: [
        { kind: 'check', key: 'bookmarks', label: 'Bookmark for each file' },
        { kind: 'check', key: 'keepOutlines', label: 'Keep the files\' own bookmarks' },
        { kind: 'check', key: 'blankAfterOdd', label: 'Blank page after odd-length files', info: 'For double-sided printing: each file then starts on a new sheet.' }] },
      { heading: 'Document', advanced: true, rows: [
        { kind: 'select', key: 'title', label: 'Title', choices: [['first_file', 'From the first file'], ['output_name', 'The merged file\'s name']],
          info: 'The merged PDF\'s document title, shown by PDF readers.' }] },
    ],
  },
};

export function performanceSection(threads: boolean): SectionDef {
  return {
    heading: 'Performance', advanced: true, rows: [
      { kind: 'number', key: 'parallelFiles', label: 'Files at once', min: 1, max: 64, take: (t) => atLeast(t, 1),
        info: 'How many files are processed in parallel. All tools share the computer\'s CPU, so running tools may wait for each other.' },
      ...(threads ? [{ kind: 'number' as const, key: 'jobsPerFile', label: 'Threads per file', min: 1, max: 64, take: (t: string) => atLeast(t, 1),
        info: 'CPU threads each file may use. Files × threads should roughly match your CPU core count.' }] : []),
      { kind: 'number', key: 'maxRetries', label: 'Auto-retry', min: 0, max: 10, take: (t) => atLeast(t, 0),
        info: 'How many times a file is retried after a temporary failure, such as a crash or a stall.' },
      { kind: 'number', key: 'stallTimeoutMin', label: 'Stall timeout (min)', min: 0, max: 600, take: (t) => atLeast(t, 0),
        info: 'A file is stopped if it makes no progress for this many minutes. Paused time doesn\'t count. 0 turns this off.' },
    ],
  };
}

