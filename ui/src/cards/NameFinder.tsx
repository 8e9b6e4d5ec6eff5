/** The name-finder control inside the Privacy section. */
export function NameFinder(_props: { checked: boolean; onChange: (on: boolean) => void }) {
  return null;
}
