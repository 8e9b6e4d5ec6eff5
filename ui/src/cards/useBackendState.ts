import { useEffect, useReducer, useRef } from 'preact/hooks';
import { listen } from '../bridge';

/**
 * A card's state: a reducer over the back end's answers and events, and the events it listens
 * to while mounted. `send` drops whatever arrives after the card is gone; `mounted` tells late
 * answers the same.
 */
export function useCardState<S, E>(reduce: (state: S, event: E) => S, start: S,
  subscribe: (send: (event: E) => void) => [string, (payload: any) => void][]) {
  const [state, dispatch] = useReducer(reduce, start);
  const mounted = useRef(false);
  const send = useRef((event: E) => { if (mounted.current) dispatch(event); }).current;
  useEffect(() => {
    mounted.current = true;
    const stops = subscribe(send).map(([name, handler]) => listen(name, handler));
    return () => {
      mounted.current = false;
      stops.forEach((p) => p.then((stop) => stop()));
    };
  }, []);
  return { state, send, mounted };
}
