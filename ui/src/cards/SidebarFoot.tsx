import { UpdateCard } from './UpdateCard';
import { UsageData } from './UsageData';

/** The sidebar's foot: the update card, then the usage-data item or card. */
export function SidebarFoot() {
  return (
    <>
      <UpdateCard />
      <UsageData />
    </>
  );
}
