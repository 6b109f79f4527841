export interface Acknowledgement {
  name: string;
  license: string;
  licenseText: string | null;
}

/** The licence list shipped beside the page's files, in the order it is to be shown. */
export async function fetchAcknowledgements(fetcher: typeof fetch = fetch): Promise<Acknowledgement[]> {
  const response = await fetcher("./oss-licenses.json");
  if (!response.ok) {
    throw new Error(`Could not load the licence list (${response.status})`);
  }
  return (await response.json()) as Acknowledgement[];
}
