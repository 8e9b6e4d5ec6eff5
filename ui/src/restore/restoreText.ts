import type { MatterSummary, RestoreResult } from '../bridge/types';

const KIND_WORDS: Record<string, string> = {
  names: 'names', account: 'bank details', card: 'cards', govId: 'IDs', email: 'emails', phone: 'phones', dob: 'dates of birth', address: 'addresses',
};

export function matterLine(m: MatterSummary): string {
  let line = `${m.files} ${m.files === 1 ? 'file' : 'files'}`;
  const kinds = Object.entries(m.kinds ?? {});
  if (kinds.length) line += ` · ${kinds.map(([k, n]) => `${n} ${KIND_WORDS[k] ?? k}`).join(', ')}`;
  return `${line} · last used ${new Date(m.lastUsed).toLocaleDateString()}`;
}

export function countLine(r: RestoreResult): { main: string; unknown: string | null } {
  const main = `${r.restored} ${r.restored === 1 ? 'code' : 'codes'} from ${r.matter.name}`;
  const distinct = [...new Set(r.unknown)];
  return { main, unknown: distinct.length ? ` · not in this matter: ${distinct.join(', ')}` : null };
}
