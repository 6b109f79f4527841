/** A count of holders, each of whom lets go once, however often its release is called. */
export function createHolds() {
  let count = 0;
  return {
    isHeld: () => count > 0,
    /** Takes one hold; answers its release. */
    hold(): () => void {
      count += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        count -= 1;
      };
    },
  };
}
