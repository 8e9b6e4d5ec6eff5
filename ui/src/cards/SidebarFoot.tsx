/** The sidebar's foot: the update card, then the usage-data item or card. */
export function SidebarFoot() {
  return null;
}
