import { defineStore } from "pinia";
import { ref } from "vue";
import { failureText } from "../app-errors";
import { removePresetKey } from "../connections/preset-keys";
import { sqlConnection } from "../data/database";
import { logger } from "../data/logger";
import { clearThumbnailCache } from "../data/thumbnails";
import { hostFiles } from "../host-files";
import { useToastStore } from "../stores/toast";
import { exportAllData, exportFileName, importAllData, resetAllData, type Progress } from "./library-data";

export type LibraryOperation = "export" | "import" | "reset";

export const DATA_FILTER = { name: "Data", extensions: ["txt"] };

/**
 * The whole-library operations of the settings page. Export, import and reset never overlap (an
 * import or reset between two reads of an export, or a reset inside an import's transaction, would
 * break "all or nothing"); the state outlives the page, as an operation runs on when it is left.
 */
export const useLibraryOperationsStore = defineStore("library-operations", () => {
  const running = ref<LibraryOperation>();
  const progress = ref<Progress>();
  const rebuilding = ref(false);
  const toast = useToastStore();

  async function alone<T>(operation: LibraryOperation, work: () => Promise<T>): Promise<T> {
    if (running.value !== undefined) throw new Error("Another data operation is in progress");
    running.value = operation;
    progress.value = undefined;
    try {
      return await work();
    } finally {
      running.value = undefined;
      progress.value = undefined;
    }
  }

  const showProgress = (value: Progress) => (progress.value = value);

  /** Writes every table to a file the user picks. A failure to read the library is thrown. */
  function exportData(): Promise<void> {
    return alone("export", async () => {
      const text = await exportAllData(sqlConnection, showProgress);
      try {
        const path = await hostFiles.pickFileToSave(exportFileName(), DATA_FILTER);
        if (path === null) return;
        await hostFiles.writeTextFile(path, text);
      } catch (error) {
        logger.error("Export failed:", error);
        toast.error(`Export failed: ${failureText(error, "Unknown error")}`);
      }
    });
  }

  function importData(file: File): Promise<void> {
    return alone("import", async () => {
      try {
        await importAllData(sqlConnection, await file.text(), showProgress);
      } catch (error) {
        toast.error(`Import failed: ${failureText(error, "Unknown error")}`);
        return;
      }
      // The rows are stored by now; a cache that cannot be rebuilt must not read as a failed import.
      try {
        await clearThumbnailCache();
      } catch (error) {
        logger.error("Thumbnail rebuild after import failed:", error);
        toast.warn(`Data imported, but the thumbnail cache could not be rebuilt: ${failureText(error, "Unknown error")}`);
        return;
      }
      toast.success("Data imported successfully");
    });
  }

  /** Deletes every record, with the credentials of the deleted presets. A failure is thrown. */
  function resetData(): Promise<void> {
    return alone("reset", async () => {
      const deletedPresets = await resetAllData(sqlConnection);
      for (const presetId of deletedPresets) {
        try {
          await removePresetKey(presetId);
        } catch (error) {
          logger.error(`Failed to remove the key of deleted preset ${presetId}:`, error);
          toast.warn(`The key of a deleted preset could not be removed: ${failureText(error, "Unknown error")}`);
        }
      }
      await clearThumbnailCache();
      toast.success("All data has been reset");
    });
  }

  async function rebuildThumbnails(): Promise<void> {
    rebuilding.value = true;
    try {
      await clearThumbnailCache();
      toast.success("Thumbnail cache cleared");
    } finally {
      rebuilding.value = false;
    }
  }

  return { running, progress, rebuilding, exportData, importData, resetData, rebuildThumbnails };
});
