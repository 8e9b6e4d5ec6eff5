import { useState } from 'preact/hooks';
import type { Settings } from '../../bridge/types';
import { Check, Row, Select } from '../blocks';
import { NameFinder } from '../../cards/NameFinder';
import type { RowContext } from '../table';
import { levelChoices, shownLevel, termsFromText, type Level } from '../values';
import { MatterPicker } from './MatterPicker';

export const KINDS: { key: string; label: string; info: string; partly: string }[] = [
  { key: 'account', label: 'Bank accounts', info: 'Account, customer, loan and policy numbers next to such a label; also IFSC codes, routing numbers and UPI IDs.', partly: 'XXXXXXXX9012' },
  { key: 'card', label: 'Card numbers', info: 'Credit and debit cards.', partly: 'XXXX XXXX XXXX 1111' },
  { key: 'govId', label: 'Government IDs', info: 'SSN, ITIN, Aadhaar, PAN, GSTIN, passport, driving licence, voter ID and UAN.', partly: 'XXX-XX-6789' },
  { key: 'phone', label: 'Phone numbers', info: 'US and Indian numbers, and any that start with + and a country code.', partly: 'XXXXXX3210' },
  { key: 'email', label: 'Email addresses', info: 'The partial form keeps the part after the @.', partly: 'jXXX@example.com' },
  { key: 'dob', label: 'Dates of birth', info: 'Only dates labelled as a date of birth. The partial form keeps the year.', partly: 'XX/XX/1985' },
  { key: 'address', label: 'Addresses', info: 'US and Indian postal addresses that end in a ZIP or PIN code or follow the word “Address:”.', partly: '[ADDRESS] IL 62704' },
];

const COMMON = ' It can miss things, so check the result before you share it. File names aren’t changed.';
const OCR_TEXT = 'Makes a new PDF from pictures of the pages with what it recognises covered, then OCRs that. Nothing hidden is left in the file, but pages lose vector sharpness, and forms, links and attachments are dropped. Takes at least twice as long.';
const EXTRACT_TEXT = 'Hides what it recognises in the text file. The PDF itself isn’t changed.';

/** The Privacy section of Bulk OCR (`codes` false) and Extract text (`codes` true). */
export function Privacy({ settings, set, codes: allowsCodes }: RowContext & { codes: boolean }) {
  const redact = (settings.redact ?? {}) as Record<string, unknown> & { enabled: boolean };
  const codes = allowsCodes && redact.style === 'codes';
  // The area keeps what the user typed; the stored terms are read only when it is built.
  const [text, setText] = useState(() => (Array.isArray(redact.terms) ? (redact.terms as string[]).join('\n') : ''));
  const change = (changes: Record<string, unknown>) => set({ redact: { ...redact, ...changes } } as Settings);
  const level = (key: string, label: string, info: string) => (
    <Row key={key} label={label} info={info}>
      <Select<Level> label={label} value={shownLevel(redact[key], codes)} choices={levelChoices(codes)} onChange={(v) => change({ [key]: v })} />
    </Row>
  );
  return (
    <div class="privacy">
      <Check label="Redact personal information" checked={redact.enabled === true} info={(allowsCodes ? EXTRACT_TEXT : OCR_TEXT) + COMMON}
        onChange={(on) => change({ enabled: on })} />
      {redact.enabled && (
        <div class="privacy-options">
          {allowsCodes && (
            <Row label="Replace with" info="Codes such as Client_A and PAN_1 let you put the real values back into an AI tool’s answer, under Restore. The same value always gets the same code in every file of a matter.">
              <Select label="Replace with" value={redact.style === 'codes' ? 'codes' : 'tags'} choices={[['tags', 'Labels: [PAN]'], ['codes', 'Codes: PAN_1']]}
                onChange={(v) => change({ style: v })} />
            </Row>
          )}
          {codes && <MatterPicker value={String(redact.matter ?? '')} onChange={(id) => change({ matter: id })} />}
          <Row label="Names and words to hide" info="These are always hidden. Add each way a name is written, such as Priya Sharma and P. Sharma. Upper and lower case don’t matter. The list is saved on this computer with your settings.">
            <textarea rows={3} aria-label="Names and words to hide, one per line" placeholder="One per line" spellcheck={false} value={text}
              onInput={(e) => { const t = (e.currentTarget as HTMLTextAreaElement).value; setText(t); change({ terms: termsFromText(t) }); }} />
          </Row>
          <NameFinder checked={redact.findNames === true} onChange={(on) => change({ findNames: on })} />
          {level('names', 'Names', codes ? 'Coded as Client_A, Client_B…' : 'Partly hidden: P. S.')}
          {KINDS.map((k) => level(k.key, k.label, codes ? k.info : `${k.info} Partly hidden: ${k.partly}`))}
        </div>
      )}
    </div>
  );
}
