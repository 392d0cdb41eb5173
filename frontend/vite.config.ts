import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";

// The desktop build embeds dist/ file by file, so the output must be small and
// predictable: index.html, assets/index.js, assets/index.css and logo.svg.
export default defineConfig({
  base: "./",
  plugins: [tailwindcss(), svelte()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index.css"
            : "assets/[name][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // Icons are imported as their SVG text ("?raw"), which only Vite knows how to load.
    server: { deps: { inline: [/@tabler\/icons\//] } },
  },
});
